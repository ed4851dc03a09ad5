#pragma once

#include <filesystem>

namespace tessellar::testing {

// A fresh folder on another file system than the one holding `near`: in /dev/shm, a tmpfs on
// most Linux machines. Removed with its contents at the end. `available()` is false when
// /dev/shm is missing or on the same file system; the test then skips.
class OtherFileSystemFolder {
 public:
  explicit OtherFileSystemFolder(const std::filesystem::path& near);
  ~OtherFileSystemFolder();
  OtherFileSystemFolder(const OtherFileSystemFolder&) = delete;
  OtherFileSystemFolder& operator=(const OtherFileSystemFolder&) = delete;

  bool available() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tessellar::testing
