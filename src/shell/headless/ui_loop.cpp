/*
 * Runs posted jobs one after another on a thread that lives as long as the loop. Posters fill a
 * queue under the mutex, the thread swaps it out and runs it, and the first exit status given
 * releases `wait_for_exit`.
 */
#include "shell/headless/ui_loop.hpp"

#include <exception>
#include <utility>

#include "shell/shell.hpp"

namespace tessellar::shell::headless {

UiLoop::UiLoop() : thread_([this] { drain(); }) {}

UiLoop::~UiLoop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void UiLoop::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void UiLoop::exit(int status) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_status_) exit_status_ = status;
  }
  exited_.notify_all();
}

int UiLoop::wait_for_exit() {
  std::unique_lock lock(mutex_);
  exited_.wait(lock, [this] { return exit_status_.has_value(); });
  return *exit_status_;
}

std::optional<std::string> UiLoop::panic_message() const {
  std::lock_guard lock(mutex_);
  return panic_message_;
}

void UiLoop::drain() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    // Jobs still queued when the loop stops are destroyed without being run.
    if (stopping_) return;
    auto batch = std::exchange(jobs_, {});
    // Jobs run unlocked, since they may call `post` or `exit`, which take this same mutex; what
    // they post waits for the next batch.
    lock.unlock();
    for (auto& job : batch) {
      try {
        job();
      } catch (const std::exception& e) {
        {
          std::lock_guard guard(mutex_);
          if (!panic_message_) panic_message_ = e.what();
        }
        exit(kPanicExitStatus);
      }
    }
    lock.lock();
  }
}

}  // namespace tessellar::shell::headless
