#pragma once

#include <cerrno>
#include <filesystem>

namespace tessellar::testing {

// For its lifetime, every rename() onto `target` in this process fails with `error` and leaves
// both files as they were; other renames go through.
class FailingRename {
 public:
  explicit FailingRename(const std::filesystem::path& target, int error = EIO);
  ~FailingRename();
  FailingRename(const FailingRename&) = delete;
  FailingRename& operator=(const FailingRename&) = delete;
};

}  // namespace tessellar::testing
