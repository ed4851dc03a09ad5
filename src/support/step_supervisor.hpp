#pragma once

// A task step's command runs under a supervisor of its own: this program's executable started
// again in a mode of its own. The supervisor adopts every orphaned descendant of the command
// (PR_SET_CHILD_SUBREAPER), so a descendant that forked away from its parent and left the group
// and the session is still found below the step. It reaps them, leaves the command's streams as
// they are and ends with the command's own exit status or signal. Stopped (SIGTERM, SIGINT or
// SIGHUP, the end of the thread that started it, the reader of its standard output gone), and
// when the command ends with descendants left, it ends every descendant: SIGTERM, then SIGKILL
// after the grace period.
// The application itself adopts nothing: the programs it opens for the user are not its to reap.

#include <chrono>
#include <optional>
#include <system_error>

#include "support/child_process.hpp"
#include "support/expected.hpp"

namespace tessellar::support {

// First thing in main() of every program that runs task steps: when this start is a supervisor's,
// runs it and answers its exit status.
std::optional<int> run_step_supervisor_if_asked(int argc, char** argv);

// Starts `command` under a supervisor that waits `grace` between SIGTERM and SIGKILL. The child is
// the supervisor, with the options' streams, environment, folder and process group; the command
// runs in its group, its program used as given (never looked up in PATH). A command that cannot
// start is this call's error, as spawn_child's would be.
support::Expected<SpawnedChild, std::error_code> spawn_supervised(const SpawnOptions& command,
                                                                  std::chrono::milliseconds grace);

// Stops a supervisor that `spawn_supervised` started with `grace` and reaps it: SIGTERM to its
// group, then the grace period, and SIGKILL to them all only when the supervisor has not ended
// its step within `task_supervisor_sweep_limit` of the timings after that period.
void stop_supervised(pid_t supervisor, std::chrono::milliseconds grace);

}  // namespace tessellar::support
