#pragma once

#include <chrono>

namespace tessellar::support {

// The application's quit, as children that must not outlive it see it. A descriptor that is
// readable from the moment the application quits, so a poll() loop can wait on it; never closed.
int quit_signal_fd();

// Makes the quit signal unfired again, for a process that runs the application more than once
// (the tests); only once no bound child runs.
void rearm_quit_signal();

// Fires the quit signal, then waits at most `limit` for every child bound to it (see
// QuitBoundChild) to have been ended.
void quit_and_end_bound_children(std::chrono::milliseconds limit);

// Counts one child bound to the quit signal while it runs, so quitting can wait for its end.
class QuitBoundChild {
 public:
  QuitBoundChild();
  ~QuitBoundChild();
  QuitBoundChild(const QuitBoundChild&) = delete;
  QuitBoundChild& operator=(const QuitBoundChild&) = delete;
};

}  // namespace tessellar::support
