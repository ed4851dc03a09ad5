#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/models.hpp"
#include "lib/run.hpp"
#include "shell/headless/headless_shell.hpp"

namespace tessellar::testing {

// The whole start-up sequence over a headless shell, running on a thread of its own until the
// test ends it.
class RunningApp {
 public:
  explicit RunningApp(shell::headless::HeadlessOptions options = {});
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  shell::headless::HeadlessShell& shell() { return *shell_; }
  // Waits until the set-up step has shown the main window.
  void wait_until_shown();
  // The events of that name once at least `count` were emitted, or those sent within ten seconds.
  std::vector<shell::headless::EmittedEvent> wait_for_events(std::string_view event, std::size_t count = 1);
  // Ends the event loop and answers the status `run_with_shell` gave.
  int stop();
  // Waits until the application ends its loop by itself (quitting) and answers that status.
  int wait_until_ended();

 private:
  shell::headless::HeadlessShell* shell_ = nullptr;
  std::thread runner_;
  int status_ = -1;
};

// Writes the settings file the next start-up reads.
void store_settings(const config::AppSettings& settings);

// The settings file as the application left it.
config::AppSettings stored_settings();

// The whole log file of this process's HOME, with the records the logger still buffered.
std::string read_log_file();

}  // namespace tessellar::testing
