/*
 * Implements a one-shot cancel signal whose two halves share one state: an atomic flag and an
 * eventfd. Firing sets the flag before it makes the descriptor readable, so a waiter woken by
 * poll() already sees cancelled() as true.
 */
#include "executor/cancel_channel.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "support/unique_fd.hpp"

namespace tessellar::executor {

namespace detail {
struct CancelState {
  CancelState(int event_fd, std::uint64_t gen) : event(event_fd), generation(gen) {}
  support::UniqueFd event;
  std::atomic<bool> fired{false};
  std::uint64_t generation = 0;
};
}  // namespace detail

namespace {
// Starts at 1, which leaves 0 for a half without a channel.
std::atomic<std::uint64_t> next_generation{1};
}

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
  if (this != &other) {
    // The channel being replaced is cancelled before its state is let go.
    fire();
    state_ = std::move(other.state_);
  }
  return *this;
}

CancelSender::~CancelSender() { fire(); }

void CancelSender::fire() {
  // The exchange lets exactly one caller write, even when several threads fire at once; a
  // moved-from sender does nothing.
  if (!state_ || state_->fired.exchange(true)) return;
  const std::uint64_t one = 1;
  // The counter is never read back, so the descriptor stays readable for good.
  [[maybe_unused]] ssize_t written = write(state_->event.get(), &one, sizeof one);
}

std::uint64_t CancelSender::generation() const { return state_ ? state_->generation : 0; }

// A receiver without a channel counts as cancelled.
bool CancelReceiver::cancelled() const { return !state_ || state_->fired.load(); }

int CancelReceiver::fd() const { return state_ ? state_->event.get() : -1; }

std::uint64_t CancelReceiver::generation() const { return state_ ? state_->generation : 0; }

error::Result<CancelChannel> make_cancel_channel() {
  // Close-on-exec keeps executed child programs from inheriting the descriptor.
  const int event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event < 0) return error::fail(error::AppError::from_io(std::error_code(errno, std::system_category())));
  auto state = std::make_shared<detail::CancelState>(event, next_generation.fetch_add(1));
  return CancelChannel{CancelSender(state), CancelReceiver(state)};
}

}  // namespace tessellar::executor
