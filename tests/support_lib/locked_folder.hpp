#pragma once

#include <filesystem>
#include <string>

namespace tessellar::testing {

// For its lifetime, the entries of a folder cannot be removed: the folder is made read-only, or
// immutable when the tests run as root (whom permissions do not bind). `locked()` is false when
// neither works here; the test then skips.
class LockedFolder {
 public:
  explicit LockedFolder(std::filesystem::path folder);
  ~LockedFolder();
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;

  bool locked() const { return locked_; }
  // The system's text for a refused removal inside the folder.
  std::string denial() const;
  // The folder was renamed (with a folder above it): unlock it there.
  void moved_to(std::filesystem::path folder) { folder_ = std::move(folder); }
  void unlock();

 private:
  std::filesystem::path folder_;
  bool as_root_ = false;
  bool locked_ = false;
};

}  // namespace tessellar::testing
