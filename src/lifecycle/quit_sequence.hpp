#pragma once

// Quitting the application, from the menu, the main window or a signal: nothing the
// application started outlives it, and nothing it owns is used after it is gone.

#include <atomic>

#include "shell/app_handle.hpp"

namespace tessellar::lifecycle {

// The quit of one run of the application.
class ApplicationQuit {
 public:
  // Cancels every running task, waits for their bodies to end (a cancelled step ends its process
  // group) for at most `quit_task_wait`, kills the process groups still listed after that, drains
  // the worker pool for at most `quit_pool_drain`, and only then ends the shell's loop. The waits
  // run on a thread of their own, never on the UI thread. Any thread; a request while one is
  // under way adds nothing.
  void request(const shell::AppHandle& app);

 private:
  std::atomic<bool> under_way_{false};
};

}  // namespace tessellar::lifecycle
