#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tessellar::support {

// A mutex that grants itself in the order in which it was asked for (a ticket lock). Usable with
// std::lock_guard and std::unique_lock.
class FifoMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }

  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace tessellar::support
