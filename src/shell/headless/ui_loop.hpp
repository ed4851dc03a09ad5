#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tessellar::shell::headless {

// The headless shell's UI thread: one queue of jobs, drained in batches in the order posted.
// A job that throws ends the loop's run with the panic status; the thread keeps draining so
// tests can still inspect the shell afterwards.
class UiLoop {
 public:
  UiLoop();
  ~UiLoop();
  UiLoop(const UiLoop&) = delete;
  UiLoop& operator=(const UiLoop&) = delete;

  // Any thread. Dropped once the loop is stopping.
  void post(std::function<void()> job);
  bool is_ui_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Any thread. The first call fixes the exit status.
  void exit(int status);
  // Blocks until `exit` (or a throwing job) and answers the status.
  int wait_for_exit();
  // The message of the exception that ended the run, if one did.
  std::optional<std::string> panic_message() const;

 private:
  void drain();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable exited_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::optional<int> exit_status_;
  std::optional<std::string> panic_message_;
  std::thread thread_;
};

}  // namespace tessellar::shell::headless
