/*
 * Blocks removals inside a folder, by mode 0555 for an ordinary user or by the immutable inode
 * flag for root, and lifts the block on unlock or destruction. locked_ records whether the block
 * took hold and gates the lifting, so a second unlock does nothing.
 */
#include "support_lib/locked_folder.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessellar::testing {
namespace {

bool set_immutable(const std::filesystem::path& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The flags are read first because the set call takes the whole flag word; the other bits must
  // go back as they were.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

}  // namespace

LockedFolder::LockedFolder(std::filesystem::path folder) : folder_(std::move(folder)), as_root_(geteuid() == 0) {
  if (as_root_) {
    locked_ = set_immutable(folder_, true);
  } else {
    std::error_code ec;
    std::filesystem::permissions(folder_, std::filesystem::perms(0555), std::filesystem::perm_options::replace, ec);
    locked_ = !ec;
  }
}

LockedFolder::~LockedFolder() { unlock(); }

std::string LockedFolder::denial() const {
  // A folder without write permission refuses with EACCES, an immutable one with EPERM.
  return std::error_code(as_root_ ? EPERM : EACCES, std::system_category()).message();
}

void LockedFolder::unlock() {
  if (!locked_) return;
  if (as_root_) {
    set_immutable(folder_, false);
  } else {
    std::error_code ec;
    std::filesystem::permissions(folder_, std::filesystem::perms(0755), std::filesystem::perm_options::replace, ec);
  }
  locked_ = false;
}

}  // namespace tessellar::testing
