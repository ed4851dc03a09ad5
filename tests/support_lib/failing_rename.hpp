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

// For its lifetime, every rename() onto `target` in this process raises the signal `raised`
// first: a fault in the middle of whatever was renaming.
class SignalOnRename {
 public:
  SignalOnRename(const std::filesystem::path& target, int raised);
  ~SignalOnRename();
  SignalOnRename(const SignalOnRename&) = delete;
  SignalOnRename& operator=(const SignalOnRename&) = delete;
};

}  // namespace tessellar::testing
