#include "support/fifo_mutex.hpp"

#include <deque>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tessellar::support {
namespace {

using namespace std::chrono_literals;

TEST(FifoMutex, AWaiterThatReportedQueueingIsGrantedBeforeThoseAskingAfterIt) {
  FifoMutex lock;
  std::unique_lock held(lock);
  constexpr int kWaiters = 8;
  std::mutex records;
  std::vector<int> granted;
  std::deque<std::latch> queued;  // outlives the waiters, which may still be in count_down()
  std::vector<std::jthread> waiters;
  for (int id = 0; id < kWaiters; ++id) {
    auto& reported = queued.emplace_back(1);
    waiters.emplace_back([&, id] {
      lock.lock([&] { reported.count_down(); });
      {
        std::lock_guard guard(records);
        granted.push_back(id);
      }
      lock.unlock();
    });
    // The next waiter asks only once this one has said it waits.
    reported.wait();
  }
  held.unlock();
  waiters.clear();
  EXPECT_EQ(granted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(FifoMutex, AReportThatThrowsPassesItsPlaceOn) {
  FifoMutex lock;
  std::unique_lock held(lock);
  std::latch reported(1);
  auto failing = std::async(std::launch::async, [&] {
    lock.lock([&] {
      reported.count_down();
      throw std::runtime_error("report failed");
    });
  });
  reported.wait();
  auto next = std::async(std::launch::async, [&] { std::lock_guard turn(lock); });
  held.unlock();
  EXPECT_THROW(failing.get(), std::runtime_error);
  ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace tessellar::support
