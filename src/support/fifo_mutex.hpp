#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace tessellar::support {

// A mutex that grants itself in the order in which it was asked for (a ticket lock). Usable with
// std::lock_guard and std::unique_lock.
class FifoMutex {
 public:
  void lock() { wait_turn(take_ticket()); }

  // Like lock(), calling `queued` once the caller's place in the queue is fixed and before it
  // waits: whoever asks after that report is granted the lock after this caller.
  template <typename Queued>
  void lock(Queued&& queued) {
    const std::uint64_t ticket = take_ticket();
    try {
      std::forward<Queued>(queued)();
    } catch (...) {
      // The place is passed on, or everyone behind it would wait for ever.
      wait_turn(ticket);
      unlock();
      throw;
    }
    wait_turn(ticket);
  }

  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::uint64_t take_ticket() {
    std::lock_guard guard(mutex_);
    return next_ticket_++;
  }

  void wait_turn(std::uint64_t ticket) {
    std::unique_lock guard(mutex_);
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }

  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace tessellar::support
