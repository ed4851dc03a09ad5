/*
 * Feeds a DeleteReporter by hand and reads back the events it emitted, to pin down which updates
 * pass its throttle and with what numbers. Two things let an update through: enough time since the
 * last one, or enough advance. Each test therefore sets the interval first, to zero so that time
 * never holds an update back, or to an hour so that only advance counts.
 */
#include "services/dashboard/conda/environments/delete_reporter.hpp"

#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "executor/task_test_support.hpp"
#include "support/timings.hpp"

namespace tessellar::conda {
namespace {

using namespace std::chrono_literals;

void use_progress_interval(std::chrono::milliseconds interval) {
  // Starts from default timings, so the other values go back to their defaults as well.
  support::Timings timings;
  timings.delete_progress_interval = interval;
  support::override_timings(timings);
}

// The per-entry updates by entry count.
std::map<int, double> entry_updates(const testing::EventRecorder& recorder) {
  std::map<int, double> updates;
  for (const auto& event : recorder.named(executor::kProgressEvent)) {
    int count = 0;
    const auto message = event.payload.at("message").get<std::string>();
    // sscanf returns 1 once the number is read, which filters out progress messages of other
    // kinds.
    if (std::sscanf(message.c_str(), "正在清理文件…（已处理 %d 项）", &count) == 1) {
      updates[count] = event.payload.at("progress").get<double>();
    }
  }
  return updates;
}

std::vector<std::string> stream_texts(const testing::EventRecorder& recorder) {
  std::vector<std::string> texts;
  for (const auto& event : recorder.named(executor::kStreamLogEvent)) texts.push_back(event.payload.at("text"));
  return texts;
}

TEST(DeleteReporter, PerEntryProgressApproachesMostOfItsSpan) {
  use_progress_interval(0ms);  // every entry reports
  testing::EventRecorder recorder;
  DeleteReporter reporter(recorder.emitter(), "delete-conda-env-geo");
  std::uint64_t removed = 0;
  // The reporter raises removed itself through the reference.
  for (int i = 0; i < 96; ++i) reporter.on_removed_entry(removed, 0.42, 0.9);
  EXPECT_EQ(removed, 96u);
  const auto updates = entry_updates(recorder);
  // The values fit 0.42 + 0.48 * 0.92 * n / (n + 40). At n = 40 that is 0.42 + 0.2208 = 0.6408,
  // and it stays below 0.8616 however many entries follow, so the bar never reaches the end of its
  // span early.
  for (const auto& [count, expected] : std::map<int, double>{{1, 0.43077}, {6, 0.4776}, {40, 0.6408}, {96, 0.7317}}) {
    EXPECT_NEAR(updates.at(count), expected, 5e-5) << count;
  }
}

TEST(DeleteReporter, WithinTheIntervalOnlyEverySixthEntryReports) {
  use_progress_interval(std::chrono::hours(1));
  testing::EventRecorder recorder;
  DeleteReporter reporter(recorder.emitter(), "t");
  std::uint64_t removed = 0;
  for (int i = 0; i < 100; ++i) reporter.on_removed_entry(removed, 0.42, 0.9);
  // The first entry reports because a fresh reporter starts one interval back.
  auto updates = entry_updates(recorder);
  // Entry 1 plus the 16 multiples of 6 from 6 to 96.
  ASSERT_EQ(updates.size(), 17u);
  EXPECT_EQ(updates.begin()->first, 1);
  updates.erase(1);
  EXPECT_EQ(updates.begin()->first, 6);
  EXPECT_EQ(updates.rbegin()->first, 96);
  for (const auto& [count, progress] : updates) EXPECT_EQ(count % 6, 0) << count;
}

TEST(DeleteReporter, AStepThatDoesNotGrowWaitsForTheIntervalAndIsNotLogged) {
  use_progress_interval(std::chrono::hours(1));
  testing::EventRecorder recorder;
  DeleteReporter reporter(recorder.emitter(), "t");
  reporter.progress("verifyingDeleteTarget", 0.03);  // sent at once: the reporter starts one interval back
  // The result lies inside the given range and above the last step, 0.03.
  EXPECT_DOUBLE_EQ(reporter.step_within(0.04, 0.079), 0.044);
  reporter.progress("later", 0.5);
  reporter.progress("lower", 0.4);  // neither grew nor waited: dropped
  // Sent as 1.0. The last step is then at or above both ranges below, so each call returns its
  // upper bound.
  reporter.progress("over", 1.7);
  EXPECT_DOUBLE_EQ(reporter.step_within(0.9, 0.979), 0.979);
  EXPECT_DOUBLE_EQ(reporter.step_within(0.0, 0.5), 0.5);

  std::vector<std::pair<std::string, double>> sent;
  for (const auto& event : recorder.named(executor::kProgressEvent)) {
    EXPECT_EQ(event.payload.at("taskId"), "t");
    sent.emplace_back(event.payload.at("message"), event.payload.at("progress"));
  }
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, double>>{
                      {"verifyingDeleteTarget", 0.03}, {"later", 0.5}, {"over", 1.0}}));
  EXPECT_EQ(stream_texts(recorder),
            (std::vector<std::string>{"3% — verifyingDeleteTarget", "50% — later", "100% — over"}));
}

TEST(DeleteReporter, ALowerStepAfterTheIntervalIsSentAsGivenButNotLogged) {
  use_progress_interval(0ms);
  testing::EventRecorder recorder;
  DeleteReporter reporter(recorder.emitter(), "t");
  reporter.progress("high", 0.6);
  reporter.progress("low", 0.2);
  const auto progress = recorder.named(executor::kProgressEvent);
  ASSERT_EQ(progress.size(), 2u);
  // The value does go backwards here: the throttle decides whether a step is sent and does not
  // raise it to the earlier 0.6.
  EXPECT_EQ(progress[1].payload.at("progress"), 0.2);
  EXPECT_EQ(stream_texts(recorder), std::vector<std::string>{"60% — high"});
  reporter.log("首轮清理完成，共处理 3 项");
  const auto logged = recorder.named(executor::kStreamLogEvent).back().payload;
  // Comparing the dump fixes the key order and the spelling task_id, which differs from the taskId
  // of progress events.
  EXPECT_EQ(logged.dump(), R"({"task_id":"t","stream_type":"stdout","text":"首轮清理完成，共处理 3 项"})");
}

}  // namespace
}  // namespace tessellar::conda
