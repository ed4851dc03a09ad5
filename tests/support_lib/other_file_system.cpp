/*
 * Makes a unique folder in /dev/shm when its device number differs from that of the given path;
 * otherwise path_ stays empty and the destructor removes nothing.
 */
#include "support_lib/other_file_system.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tessellar::testing {

OtherFileSystemFolder::OtherFileSystemFolder(const std::filesystem::path& near) {
  struct stat here {};
  struct stat shm {};
  if (::stat(near.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) return;
  std::string pattern = "/dev/shm/tessellar-other-disk-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

OtherFileSystemFolder::~OtherFileSystemFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tessellar::testing
