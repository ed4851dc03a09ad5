#include "services/dashboard/gee/projects/project_task_reporter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "executor/task_test_support.hpp"
#include "services/dashboard/gee/google/google_json_sender.hpp"
#include "support/timings.hpp"
#include "support_lib/captured_log.hpp"

namespace tessellar::gee {
namespace {

using namespace std::chrono_literals;

class Reporter : public ::testing::Test {
 protected:
  void space_repeats(std::chrono::milliseconds spacing) {
    support::Timings timings;
    timings.task_progress_repeat_spacing = spacing;
    support::override_timings(timings);
  }
  void TearDown() override { support::override_timings({}); }

  std::vector<std::pair<std::string, double>> progress() const {
    std::vector<std::pair<std::string, double>> seen;
    for (const auto& event : events.named(executor::kProgressEvent)) {
      seen.emplace_back(event.payload["message"], event.payload["progress"]);
    }
    return seen;
  }
  std::vector<std::string> streamed() const {
    std::vector<std::string> lines;
    for (const auto& event : events.named(executor::kStreamLogEvent)) lines.push_back(event.payload["text"]);
    return lines;
  }

  testing::CapturedLog log;
  testing::EventRecorder events;
};

TEST_F(Reporter, RepeatsWithinTheSpacingAreDroppedAndOnlyRisesAreLogged) {
  space_repeats(1h);
  CreateReporter reporter(events.emitter(), "create-gee-project-p", "create", add_projects::kLogTarget);
  reporter.progress("enablingApis|2", 0.65);
  reporter.progress("waitingApis", 0.65);
  reporter.progress("waitingApis", 0.30);
  reporter.progress("injectingIam", 0.82);
  EXPECT_EQ(progress(),
            (std::vector<std::pair<std::string, double>>{{"enablingApis|2", 0.65}, {"injectingIam", 0.82}}));
  EXPECT_EQ(streamed(), (std::vector<std::string>{"65% — enablingApis|2", "82% — injectingIam"}));
  EXPECT_TRUE(
      log.contains(logs::Level::Info, add_projects::kLogTarget, "[create-gee-project-p][create] 65% — enablingApis|2"));
  EXPECT_DOUBLE_EQ(reporter.highest_fraction(), 0.82);
}

TEST_F(Reporter, AfterTheSpacingARepeatOrALowerReportGoesOutWithItsOwnFractionUnlogged) {
  space_repeats(20ms);
  DeleteReporter reporter(events.emitter(), "delete-gee-project-p", "delete", "delete_target");
  reporter.progress("waitingDeleteState", 0.30);
  std::this_thread::sleep_for(25ms);
  reporter.progress("waitingDeleteState", 0.30);
  std::this_thread::sleep_for(25ms);
  reporter.progress("checkingProjectState", 0.15);
  EXPECT_EQ(progress(),
            (std::vector<std::pair<std::string, double>>{
                {"waitingDeleteState", 0.30}, {"waitingDeleteState", 0.30}, {"checkingProjectState", 0.15}}));
  EXPECT_EQ(streamed(), std::vector<std::string>{"30% — waitingDeleteState"});
  EXPECT_TRUE(
      log.contains(logs::Level::Info, "delete_target", "[delete-gee-project-p][delete] 30% — waitingDeleteState"));
}

TEST_F(Reporter, FractionsAreClampedAndZeroCountsAsOneStep) {
  space_repeats(1h);
  CreateReporter reporter(events.emitter(), "t", "create", add_projects::kLogTarget);
  reporter.progress("start", 0.0);
  EXPECT_DOUBLE_EQ(reporter.highest_fraction(), 0.0001);
  reporter.progress("over", 1.7);
  EXPECT_EQ(progress(), (std::vector<std::pair<std::string, double>>{{"start", 0.0}, {"over", 1.0}}));
  EXPECT_EQ(streamed(), (std::vector<std::string>{"0% — start", "100% — over"}));
}

TEST_F(Reporter, LogLinesAreStreamedOnStdout) {
  CreateReporter reporter(events.emitter(), "t", "create", add_projects::kLogTarget);
  reporter.log("项目自检通过");
  const auto lines = events.named(executor::kStreamLogEvent);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].payload,
            (nlohmann::ordered_json{{"task_id", "t"}, {"stream_type", "stdout"}, {"text", "项目自检通过"}}));
  EXPECT_TRUE(log.contains(logs::Level::Info, add_projects::kLogTarget, "[t][create] 项目自检通过"));
}

}  // namespace
}  // namespace tessellar::gee
