#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "support/expected.hpp"

namespace tessellar::support {

struct CapturedRun {
  int exit_status = -1;  // the exit code, or -1 when a signal ended the process
  std::string standard_output;
  std::string standard_error;
  // The time limit passed and the child was ended; the outputs hold what it wrote until then.
  bool timed_out = false;
  // The application quit and the child was ended.
  bool quit = false;
  // The run's stop descriptor became readable and the child was ended.
  bool stopped = false;
};

// Why a command could not be started or waited for: the system's description.
struct RunFailure {
  std::string detail;
};

// A finished run, or why there is none.
using RunResult = support::Expected<CapturedRun, RunFailure>;

// The limits of a bounded run. A bounded child leads a process group of its own, and reaching a
// limit ends the whole group (SIGTERM, then SIGKILL after the task kill grace).
struct RunLimits {
  std::optional<std::chrono::milliseconds> time_limit;
  // The child is ended when the application quits (see support/quit_signal).
  bool ends_on_quit = false;
  // -1, or a descriptor that becomes readable when the user gives the run up: the child is ended.
  int stop_fd = -1;
};

// Why a bounded wait stopped while its child still runs.
enum class WaitStop { None, TimeLimit, Quit, Asked };

// Waits for a started child within the limits, without ending it: the raw wait status once it
// exited (WaitStop::None), else why the wait stopped. Its caller ends the child then.
support::Expected<std::pair<int, WaitStop>, std::error_code> wait_for_child_bounded(pid_t pid, const RunLimits& limits);

// Runs the command as a plain child, capturing both output streams until it ends (its stream
// settings are replaced). With a time limit, a child still running when it passes is killed.
// Fails with the system's description when it cannot start.
RunResult run_captured(SpawnOptions command, std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// run_captured with `input` written to the child's standard input, which is then closed; a
// child that stops reading early does no harm.
RunResult run_captured_with_input(SpawnOptions command, std::string_view input,
                                  std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// run_captured and run_captured_with_input within limits.
RunResult run_captured(SpawnOptions command, const RunLimits& limits);
RunResult run_captured_with_input(SpawnOptions command, std::string_view input, const RunLimits& limits);

// Runs the command with its own stream settings, capturing nothing, until it ends or a limit is
// reached; the outputs of the answer stay empty.
RunResult run_bounded(SpawnOptions command, const RunLimits& limits);

// "{what} 未在 {limit} 内结束，已终止": a bounded run that reached its time limit.
std::string ran_too_long(std::string_view what, std::chrono::milliseconds limit);

// Runs a program found on PATH with the arguments, without a shell, as run_captured does.
RunResult run_captured(const std::string& program, const std::vector<std::string>& args);

// A raw wait status as CapturedRun::exit_status gives it.
int exit_status_of(int wait_status);

// The exit status in optional-value notation: "Some(1)", or "None" for a process a signal ended.
std::string optional_exit_status(int exit_status);

}  // namespace tessellar::support
