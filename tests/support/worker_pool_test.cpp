#include "support/worker_pool.hpp"

#include <latch>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "error/app_error.hpp"

namespace tessellar::support {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, AJobNeverWaitsForBlockedWorkers) {
  WorkerPool pool;
  std::latch release(1);
  for (int i = 0; i < 4; ++i) pool.submit([&] { release.wait(); });
  auto quick = pool.spawn([] { return 42; });
  ASSERT_EQ(quick.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(quick.get(), 42);
  EXPECT_EQ(pool.worker_count(), 5u);
  release.count_down();
}

// Polls briefly for a state the pool reaches on its own.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WorkerPool, AnIdleWorkerTakesTheNextJobAndEndsAfterItsIdleTime) {
  WorkerPool pool(200ms);
  pool.spawn([] {}).get();
  ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
  pool.spawn([] {}).get();
  EXPECT_EQ(pool.worker_count(), 1u);
  EXPECT_TRUE(eventually([&] { return pool.worker_count() == 0; }));
  EXPECT_EQ(pool.spawn([] { return 7; }).get(), 7);
}

TEST(WorkerPool, AJobThatThrowsDoesNotTakeTheWorkerDown) {
  WorkerPool pool;
  pool.submit([] { throw std::runtime_error("boom"); });
  EXPECT_EQ(pool.spawn([] { return 1; }).get(), 1);
}

TEST(RunBlockingJob, AnAbnormalEndBecomesOtherWithTheCommandsPrefix) {
  const auto ended = run_blocking_job("扫描任务异常终止",
                                      []() -> error::Result<int> { throw std::runtime_error("index out of range"); });
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind, error::ErrorKind::Other);
  EXPECT_EQ(ended.error().detail, "扫描任务异常终止: index out of range");

  const auto value = run_blocking_job("扫描任务异常终止", []() -> error::Result<int> { return 3; });
  EXPECT_EQ(value, 3);
}

}  // namespace
}  // namespace tessellar::support
