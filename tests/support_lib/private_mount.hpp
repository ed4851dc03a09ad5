#pragma once

#include <filesystem>

namespace tessellar::testing {

// A file system mounted on a folder for the test's duration, in a mount namespace of the calling
// thread's own, so that no other process sees it and it never outlives the test process: a fresh
// tmpfs, or another folder bound there (the same file system, a mount all the same). Unmounted at
// the end. `available()` is false where this thread may not mount (no root, no namespaces); the
// test then skips.
class PrivateMount {
 public:
  static PrivateMount tmpfs(const std::filesystem::path& at);
  static PrivateMount bind(const std::filesystem::path& source, const std::filesystem::path& at);
  ~PrivateMount();
  PrivateMount(PrivateMount&& other) noexcept;
  PrivateMount(const PrivateMount&) = delete;
  PrivateMount& operator=(const PrivateMount&) = delete;
  PrivateMount& operator=(PrivateMount&&) = delete;

  bool available() const { return !at_.empty(); }

 private:
  explicit PrivateMount(std::filesystem::path at) : at_(std::move(at)) {}
  std::filesystem::path at_;
};

}  // namespace tessellar::testing
