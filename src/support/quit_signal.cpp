/*
 * Announces the quit through an eventfd that poll loops can watch, and counts the children that
 * must end before quitting goes on. The mutex guards the count, while the descriptor is used
 * without it.
 */
#include "support/quit_signal.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tessellar::support {
namespace {

struct QuitState {
  // Stays readable from its first write until read again.
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex mutex;
  std::condition_variable ended;
  int bound_children = 0;
};

QuitState& state() {
  static QuitState& quit = *new QuitState;
  return quit;
}

}  // namespace

int quit_signal_fd() { return state().fd; }

void rearm_quit_signal() {
  std::uint64_t fired = 0;
  // Reading resets the counter to zero; if nothing was fired, the non-blocking read returns at
  // once.
  [[maybe_unused]] const ssize_t read_back = read(state().fd, &fired, sizeof fired);
}

void quit_and_end_bound_children(std::chrono::milliseconds limit) {
  auto& quit = state();
  const std::uint64_t one = 1;
  // Fired before the wait, since the bound children end in response to it.
  [[maybe_unused]] const ssize_t written = write(quit.fd, &one, sizeof one);
  std::unique_lock lock(quit.mutex);
  // With no child bound this returns immediately.
  quit.ended.wait_for(lock, limit, [&] { return quit.bound_children == 0; });
}

QuitBoundChild::QuitBoundChild() {
  auto& quit = state();
  const std::lock_guard lock(quit.mutex);
  ++quit.bound_children;
}

QuitBoundChild::~QuitBoundChild() {
  auto& quit = state();
  const std::lock_guard lock(quit.mutex);
  if (--quit.bound_children == 0) quit.ended.notify_all();
}

}  // namespace tessellar::support
