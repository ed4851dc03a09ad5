/*
 * Mounts a file system in a namespace of the calling thread and detaches it on destruction. An
 * empty at_ means there is nothing to unmount, as after a failed mount or in a moved-from object.
 */
#include "support_lib/private_mount.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <utility>

namespace tessellar::testing {
namespace {

// Once per thread: its own copy of the mount table, whose changes reach no other namespace.
bool in_own_mount_namespace() {
  // Making the tree private comes second but is needed as well: where / is shared, mounts would
  // otherwise still propagate to the parent namespace.
  thread_local const bool own =
      ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return own;
}

std::filesystem::path mounted_or_none(const std::filesystem::path& at, const char* source, const char* type,
                                      unsigned long flags) {
  if (!in_own_mount_namespace() || ::mount(source, at.c_str(), type, flags, nullptr) != 0) return {};
  return at;
}

}  // namespace

PrivateMount PrivateMount::tmpfs(const std::filesystem::path& at) {
  return PrivateMount(mounted_or_none(at, "tessellar-test", "tmpfs", 0));
}

PrivateMount PrivateMount::bind(const std::filesystem::path& source, const std::filesystem::path& at) {
  return PrivateMount(mounted_or_none(at, source.c_str(), nullptr, MS_BIND));
}

PrivateMount::PrivateMount(PrivateMount&& other) noexcept : at_(std::exchange(other.at_, {})) {}

PrivateMount::~PrivateMount() {
  // MNT_DETACH succeeds even while files there are open.
  if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
}

}  // namespace tessellar::testing
