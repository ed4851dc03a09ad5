#pragma once

#include <string>
#include <vector>

#include "error/app_error.hpp"

namespace tessellar::support {

struct CapturedRun {
  int exit_status = -1;  // the exit code, or -1 when a signal ended the process
  std::string standard_output;
  std::string standard_error;
};

// Runs a program found on PATH with the arguments, without a shell, as a plain child, capturing
// both output streams until it ends. Fails with the system's description when it cannot start.
error::Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args);

}  // namespace tessellar::support
