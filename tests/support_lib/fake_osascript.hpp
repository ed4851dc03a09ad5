#pragma once

#include <string>

#include "support_lib/recording_program.hpp"

namespace tessellar::testing {

// Puts an `osascript` first on PATH that records its arguments, one a line, writes
// `stderr_text` to its standard error and exits with `exit_status`.
class FakeOsascript : public RecordingProgram {
 public:
  explicit FakeOsascript(int exit_status = 0, const std::string& stderr_text = "")
      : RecordingProgram("osascript", exit_status, stderr_text) {}
};

}  // namespace tessellar::testing
