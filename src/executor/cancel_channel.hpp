#pragma once

#include <cstdint>
#include <memory>

#include "error/app_error.hpp"

namespace tessellar::executor {

namespace detail {
struct CancelState;
}

// The sending half of a task's one-shot cancel signal. Firing it, or dropping it unfired, cancels
// the task: a task whose registration disappears must not run on unobserved.
class CancelSender {
 public:
  CancelSender() = default;
  explicit CancelSender(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&& other) noexcept;
  CancelSender(const CancelSender&) = delete;
  CancelSender& operator=(const CancelSender&) = delete;
  ~CancelSender();

  void fire();
  // Tells this channel apart from every other channel of the process.
  std::uint64_t generation() const;

 private:
  std::shared_ptr<detail::CancelState> state_;
};

// The receiving half: a flag that becomes true once and stays true, and a descriptor that is
// readable from then on, so a poll() loop can wait on it.
class CancelReceiver {
 public:
  CancelReceiver() = default;
  explicit CancelReceiver(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}

  bool cancelled() const;
  int fd() const;
  std::uint64_t generation() const;

 private:
  std::shared_ptr<detail::CancelState> state_;
};

struct CancelChannel {
  CancelSender sender;
  CancelReceiver receiver;
};

// Fails only when the system has no descriptor left for the channel.
error::Result<CancelChannel> make_cancel_channel();

}  // namespace tessellar::executor
