/*
 * Checks the path of log records from the emitter to the sink that forwards them to the page: when
 * they are dropped, cut, held back or counted. The tests attach a sink that collects payloads,
 * emit records by hand and compare what arrived. Pacing is tested on a clock that stands still
 * until moved, so periods begin exactly where a test wants them. The last test sends a flood
 * through the real logger and compares the forwarded share with the log file.
 */
#include "lib/log_forwarding.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "logs/logger.hpp"
#include "logs/logger_setup.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::lib {
namespace {

using logs::Level;

TEST(LogForwarding, RecordsReachTheAttachedSinkOnlyWhileItIsAttached) {
  LogForwarding forwarding;
  // The emitter can be taken before a sink is attached; what it receives until then is dropped and
  // not kept for later.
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
  // The cut text keeps 4096 characters and the marker is added on top, so the message ends up
  // longer than the limit.
  EXPECT_EQ(sent[1], R"({"message":")" + std::string(4096, 'x') + R"( […]","level":5})");
}

TEST(LogForwarding, ARecordLoggedWhileForwardingIsNotForwardedAgain) {
  LogForwarding forwarding;
  const auto emit = forwarding.emitter();
  int sends = 0;
  forwarding.attach([&](std::string) {
    ++sends;
    // The sink logs from inside its own call. If that record were forwarded too, the sink would
    // call itself without end.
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
  // "entered" reports that the record is inside the sink, and "release" holds it there until the
  // test lets go.
  std::latch entered(1);
  std::latch release(1);
  std::atomic<bool> detached = false;
  std::atomic<bool> detached_while_sending = false;
  forwarding.attach([&](std::string) {
    entered.count_down();
    release.wait();
    // Read after the release: had detach returned while the record was held, the flag would
    // already be true here.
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

// A clock the test moves by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point now{};
  ForwardingPace pace(std::size_t records_per_period) {
    // The lambda reads this object's time through its address, so the clock must outlive the
    // forwarding and stay where it is.
    return {records_per_period, std::chrono::milliseconds(250), [this] { return now; }};
  }
};

// The notice itself goes out at level 4, the level of a warning.
std::string held_back_record(std::size_t count) {
  return fmt::format(R"({{"message":"[log] {} records are not shown here; the log file has them","level":4}})", count);
}

std::string info_record(std::string_view message) { return fmt::format(R"({{"message":"{}","level":3}})", message); }

// A forwarding of three records a period on the manual clock, what it sends kept in `sent`.
class PacedForwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    forwarding.attach([this](std::string payload) { sent.push_back(std::move(payload)); });
  }

  // "r0" … "r9" in no time.
  void flood() {
    // The clock does not move in this loop, so all ten records fall into one period.
    for (int i = 0; i < 10; ++i) emit(Level::Info, fmt::format("r{}", i));
  }

  // Declared before the forwarding, which is initialised from it and keeps reading it.
  ManualClock clock;
  LogForwarding forwarding{clock.pace(3)};
  const logs::WebViewEmitter emit = forwarding.emitter();
  std::vector<std::string> sent;
};

TEST_F(PacedForwarding, AFloodForwardsThePeriodsShareAndTheNextPeriodFirstCountsWhatWasHeldBack) {
  // Three of the ten pass and seven are held back. The record at 249 ms is still in the first
  // period and makes it eight.
  flood();
  clock.now += std::chrono::milliseconds(249);
  emit(Level::Info, "still the first period");
  clock.now += std::chrono::milliseconds(1);
  // The count takes one of the period's places.
  for (int i = 0; i < 3; ++i) emit(Level::Info, fmt::format("s{}", i));
  // Several quiet periods add up to nothing: the new one again has three places, taken by the
  // count for s2 and by t0 and t1.
  clock.now += std::chrono::seconds(5);
  emit(Level::Info, "t0");
  emit(Level::Info, "t1");
  forwarding.detach();

  EXPECT_EQ(sent, (std::vector<std::string>{info_record("r0"), info_record("r1"), info_record("r2"),
                                            held_back_record(8), info_record("s0"), info_record("s1"),
                                            held_back_record(1), info_record("t0"), info_record("t1")}));
}

// What a task says last (its failure) is what the page's console must not lose to the flood.
TEST_F(PacedForwarding, WarningsAndErrorsPassAFullPeriodAfterTheCountOfWhatWasHeldBack) {
  flood();
  // The count of seven goes out first and starts again at zero, so the record after the warning is
  // reported as one before "e".
  emit(Level::Warn, "w");
  emit(Level::Info, "after the warning");
  emit(Level::Error, "e");
  clock.now += std::chrono::milliseconds(250);
  // Nothing is held back any more at this point, so the new period opens with the record itself
  // and no count.
  emit(Level::Info, "s0");
  forwarding.detach();

  EXPECT_EQ(sent, (std::vector<std::string>{info_record("r0"), info_record("r1"), info_record("r2"),
                                            held_back_record(7), R"({"message":"w","level":4})", held_back_record(1),
                                            R"({"message":"e","level":5})", info_record("s0")}));
}

TEST(LogForwarding, AFloodLoggedThroughTheLoggerKeepsEveryLineInTheFileAndForwardsABoundedShare) {
  ManualClock clock;
  LogForwarding forwarding(clock.pace(200));
  const auto dir = testing::make_temp_dir("logs");
  std::ostringstream console;
  logs::install(logs::init_logger(forwarding.emitter(), {dir, logs::system_now, &console, &console}));
  std::size_t forwarded = 0;
  forwarding.attach([&forwarded](std::string) { ++forwarded; });

  // The manual clock is never moved, so all lines share one period: exactly 200 are forwarded, and
  // no count follows because no later period begins.
  constexpr int kLines = 20'000;
  for (int i = 0; i < kLines; ++i) logs::info("cli_task", "[t][stdout] line");
  logs::flush();
  forwarding.detach();
  // The installed logger uses the emitter of this local forwarding, so it is removed before the
  // scope ends. The flush above comes before the file is read.
  logs::uninstall_logger();

  EXPECT_EQ(forwarded, 200U);
  const std::string file = testing::read_file(dir / "tessellar_app.log");
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), kLines);
}

}  // namespace
}  // namespace tessellar::lib
