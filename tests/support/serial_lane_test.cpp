#include "support/serial_lane.hpp"

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace tessellar::support {
namespace {

// Jobs submitted from one thread run in that order, never two at once, and a job that throws
// does not stop the ones after it.
TEST(SerialLane, RunsItsJobsOneAtATimeInOrderPastAJobThatThrows) {
  WorkerPool pool;
  const auto lane = SerialLane::on(pool);
  std::vector<int> ran;
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false;
  std::promise<void> done;
  constexpr int kJobs = 200;
  for (int i = 0; i < kJobs; ++i) {
    lane->submit([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      ran.push_back(i);
      running.fetch_sub(1);
      if (i == 7) throw std::runtime_error("boom");
      if (i == kJobs - 1) done.set_value();
    });
  }
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  std::vector<int> expected(kJobs);
  for (int i = 0; i < kJobs; ++i) expected[i] = i;
  EXPECT_EQ(ran, expected);
}

}  // namespace
}  // namespace tessellar::support
