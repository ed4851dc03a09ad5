#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "support/child_process.hpp"

namespace tessellar::support {

struct CapturedRun {
  int exit_status = -1;  // the exit code, or -1 when a signal ended the process
  std::string standard_output;
  std::string standard_error;
  // The time limit ran out and the process group was killed.
  bool timed_out = false;
};

struct CaptureOptions {
  // Written to the child's standard input, which is then closed; without it the child
  // inherits ours.
  std::optional<std::string> input;
  // Past this the child's process group is killed; none waits for the end however long.
  std::optional<std::chrono::milliseconds> time_limit;
};

// Runs a program found on PATH with the arguments, without a shell, as a plain child, capturing
// both output streams until it ends. Fails with the system's description when it cannot start.
error::Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args);

// Runs the prepared command (its stream modes are replaced) the same way, with the input and
// time limit of `options`. A time limit makes the child lead a process group of its own.
error::Result<CapturedRun> run_captured(SpawnOptions command, const CaptureOptions& options);

}  // namespace tessellar::support
