#include "lib/log_forwarding.hpp"

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logs/logger.hpp"

namespace tessellar::lib {
namespace {

using logs::Level;

TEST(LogForwarding, RecordsReachTheAttachedSinkOnlyWhileItIsAttached) {
  LogForwarding forwarding;
  const auto emit = forwarding.emitter();
  std::vector<std::string> sent;
  emit(Level::Info, "before");
  forwarding.attach([&sent](std::string payload) { sent.push_back(std::move(payload)); });
  emit(Level::Warn, "line \"one\"");
  emit(Level::Error, std::string(5000, 'x'));
  forwarding.detach();
  emit(Level::Info, "after");

  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0], R"({"message":"line \"one\"","level":4})");
  EXPECT_EQ(sent[1], R"({"message":")" + std::string(4096, 'x') + R"( […]","level":5})");
}

TEST(LogForwarding, ARecordLoggedWhileForwardingIsNotForwardedAgain) {
  LogForwarding forwarding;
  const auto emit = forwarding.emitter();
  int sends = 0;
  forwarding.attach([&](std::string) {
    ++sends;
    emit(Level::Warn, "the sink's own record");
  });
  emit(Level::Info, "record");
  forwarding.detach();
  EXPECT_EQ(sends, 1);
}

// The end of a run destroys the shell right after detaching: a record another thread is still
// forwarding must be done with it first.
TEST(LogForwarding, DetachWaitsForARecordOnItsWay) {
  LogForwarding forwarding;
  const auto emit = forwarding.emitter();
  std::latch entered(1);
  std::latch release(1);
  std::atomic<bool> detached = false;
  std::atomic<bool> detached_while_sending = false;
  forwarding.attach([&](std::string) {
    entered.count_down();
    release.wait();
    detached_while_sending = detached.load();
  });
  std::thread logging([&] { emit(Level::Info, "on its way"); });
  entered.wait();
  std::thread detaching([&] {
    forwarding.detach();
    detached = true;
  });
  // Gives a detach that does not wait the time to return.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release.count_down();
  logging.join();
  detaching.join();
  EXPECT_FALSE(detached_while_sending);
  EXPECT_TRUE(detached);
}

}  // namespace
}  // namespace tessellar::lib
