#include "services/dashboard/gee/projects/registration_poll_task.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "services/dashboard/gee/google/google_json_sender.hpp"
#include "services/dashboard/gee/projects/ee_registration_poll.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/json_record.hpp"
#include "support/timings.hpp"

namespace tessellar::gee::add_projects {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedAnswer;

constexpr const char* kConfig = "/v1/projects/geo-lab-1/config";
constexpr const char* kTaskId = "create-gee-project-geo-lab-1";

class RegistrationPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    support::Timings fast;
    fast.ee_registration_poll_interval = 1ms;
    fast.ee_registration_poll_limit = 10s;
    fast.ee_config_retry_pause = 1ms;
    support::override_timings(fast);
    google.grant_token();
    testing::write_credentials();
  }
  void TearDown() override { support::override_timings({}); }

  RegistrationPollEnd poll() { return run_ee_registration_poll(events.emitter(), kTaskId, "geo-lab-1", cancelled); }

  testing::CapturedLog log;
  testing::EventRecorder events;
  testing::FakeGoogle google;
  std::atomic<bool> cancelled{false};
};

TEST_F(RegistrationPoll, AProjectRegisteredInTheSecondCycleIsAnnouncedOnce) {
  google.script(kConfig, {{200, R"({"registrationState":"NOT_REGISTERED"})"},
                          {200, R"({"registrationState":"REGISTERED_NOT_COMMERCIALLY"})"}});
  EXPECT_EQ(poll(), RegistrationPollEnd::Registered);
  EXPECT_EQ(google.count(kConfig), 2u);
  const auto announced = events.named(kRegistrationUpdatedEvent);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].payload, nlohmann::ordered_json::parse(
                                      R"({"taskId":"create-gee-project-geo-lab-1","projectId":"geo-lab-1",
                                          "isRegistered":true,"registrationState":"REGISTERED_NOT_COMMERCIALLY"})"));
  EXPECT_TRUE(log.contains(logs::Level::Info, kLogTarget, "EE 注册后台轮询检测到 REGISTERED project_id=geo-lab-1"));
}

TEST_F(RegistrationPoll, FailingChecksAreTriedAgainUntilTheLimit) {
  support::Timings short_limit = support::timings();
  short_limit.ee_registration_poll_limit = 60ms;
  support::override_timings(short_limit);
  std::filesystem::remove(gee::adc_credentials_path(testing::gee_data_dir()));
  EXPECT_EQ(poll(), RegistrationPollEnd::TimedOut);
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(log.contains(logs::Level::Info, kLogTarget,
                           "EE 注册后台轮询超时 project_id=geo-lab-1 task_id=create-gee-project-geo-lab-1"));
}

TEST_F(RegistrationPoll, ACancelDuringACheckEndsThePollSilentlyEvenWhenRegistered) {
  google.answer(kConfig, {200, R"({"registrationState":"REGISTERED"})", "application/json", 200ms});
  std::thread canceller([this] {
    for (int i = 0; i < 2000 && google.count(kConfig) == 0; ++i) std::this_thread::sleep_for(1ms);
    cancelled = true;
  });
  EXPECT_EQ(poll(), RegistrationPollEnd::Cancelled);
  canceller.join();
  EXPECT_EQ(google.count(kConfig), 1u);
  EXPECT_TRUE(events.named(kRegistrationUpdatedEvent).empty());
  EXPECT_TRUE(log.contains(logs::Level::Info, kLogTarget,
                           "EE 注册后台轮询已取消 project_id=geo-lab-1 task_id=create-gee-project-geo-lab-1"));
}

TEST_F(RegistrationPoll, ARaisedFlagEndsThePollBeforeAnyCheck) {
  cancelled = true;
  EXPECT_EQ(poll(), RegistrationPollEnd::Cancelled);
  EXPECT_EQ(google.count(kConfig), 0u);
}

TEST_F(RegistrationPoll, AFinishedPollRemovesOnlyItsOwnRegistration) {
  for (const bool managed : {true, false}) {
    SCOPED_TRACE(managed);
    shell::headless::HeadlessShell shell;
    shell.start({});
    shell::AppHandle app(shell);
    auto registry = std::make_shared<EeRegistrationPollRegistry>();
    if (managed) app.manage(registry);
    google.script(kConfig, {{200, R"({"registrationState":"NOT_REGISTERED"})", "application/json", 100ms},
                            {200, R"({"registrationState":"REGISTERED"})"}});
    spawn_background_ee_registration_poll(app, kTaskId, "geo-lab-1");
    // A newer poll of the same project takes over the registration while the first one runs.
    registry->track("geo-lab-1");
    for (int i = 0; i < 2000 && shell.events_named(kRegistrationUpdatedEvent).empty(); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(shell.events_named(kRegistrationUpdatedEvent).size(), 1u);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(registry->cancel("geo-lab-1"));
  }
}

}  // namespace
}  // namespace tessellar::gee::add_projects
