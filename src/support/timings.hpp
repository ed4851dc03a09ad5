#pragma once

#include <chrono>

namespace tessellar::support {

// Every wait and time limit of the core, with its production value. Tests shorten them through
// override_timings before they start the work that reads them.
struct Timings {
  // Between SIGTERM and SIGKILL when a task's process group is terminated.
  std::chrono::milliseconds task_kill_grace{300};
  // How long a task step still reads its output after the child has exited; a descendant that
  // keeps the pipes open longer is killed with the group.
  std::chrono::milliseconds task_output_drain_limit{3000};
  // Period of the flush of pending output lines of a task step.
  std::chrono::milliseconds task_output_tick{50};
  // Period of the logger's flush of buffered records to standard output and the log file.
  std::chrono::milliseconds log_flush_interval{200};
};

const Timings& timings();

void override_timings(const Timings& values);

}  // namespace tessellar::support
