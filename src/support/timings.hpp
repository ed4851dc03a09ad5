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
  // How long the running instance gives one connection to its single-instance socket to deliver
  // a whole hand-over before it drops the connection.
  std::chrono::milliseconds single_instance_read_limit{2000};
  // How long a second launch waits for the running instance to acknowledge its hand-over.
  std::chrono::milliseconds single_instance_answer_limit{5000};
  // Before a window reloads its page after the page's web process ended; doubled for each
  // further end within the crash window.
  std::chrono::milliseconds page_reload_backoff{250};
  // How long an ended web process counts towards the back-off and the crash page.
  std::chrono::milliseconds page_crash_window{60000};
};

const Timings& timings();

void override_timings(const Timings& values);

}  // namespace tessellar::support
