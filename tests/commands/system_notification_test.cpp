#include "commands/system_notification.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support_lib/captured_log.hpp"
#include "support_lib/fake_osascript.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::commands {
namespace {

using Outcome = tl::expected<void, std::string>;

// A notification centre whose answers the test chooses and whose calls it counts.
struct ScriptedCenter {
  Outcome bundle = {};
  tl::expected<bool, std::string> authorization = true;
  Outcome posting = {};
  int authorization_requests = 0;
  std::vector<std::pair<std::string, std::string>> posted;

  shell::NotificationCenter center() {
    return {
        [this] { return bundle; },
        [this] {
          ++authorization_requests;
          return authorization;
        },
        [this](const std::string& summary, const std::string& body) -> Outcome {
          if (!posting) return posting;
          posted.emplace_back(summary, body);
          return {};
        },
    };
  }
};

const std::string kFallback = "UNUserNotificationCenter 失败，回退 AppleScript: ";

TEST(ShowSystemNotification, BlankTitleShowsNothingAndAsksNothing) {
  testing::CapturedLog log;
  ScriptedCenter scripted;
  EXPECT_TRUE(post_system_notification(scripted.center(), " \u3000\t", "body"));
  EXPECT_EQ(scripted.authorization_requests, 0);
  EXPECT_TRUE(scripted.posted.empty());
  EXPECT_TRUE(log.records().empty());
}

TEST(ShowSystemNotification, PostsTrimmedTextsOnceAuthorised) {
  testing::CapturedLog log;
  ScriptedCenter scripted;
  EXPECT_TRUE(post_system_notification(scripted.center(), "  Export done ", "\n task 1 \n"));
  EXPECT_TRUE(post_system_notification(scripted.center(), "Again", ""));
  EXPECT_EQ(scripted.authorization_requests, 1);
  EXPECT_EQ(scripted.posted,
            (std::vector<std::pair<std::string, std::string>>{{"Export done", "task 1"}, {"Again", ""}}));
  EXPECT_TRUE(log.records().empty());
}

TEST(ShowSystemNotification, OutsideABundleFallsBackWithoutAsking) {
  testing::CapturedLog log;
  const testing::FakeOsascript osascript;
  ScriptedCenter scripted;
  scripted.bundle = tl::unexpected<std::string>("not in an app bundle");
  EXPECT_TRUE(post_system_notification(scripted.center(), "Say \"hi\"", "a\\b"));
  EXPECT_EQ(scripted.authorization_requests, 0);
  EXPECT_EQ(log.messages("notify"), std::vector<std::string>{kFallback + "无有效 App Bundle: not in an app bundle"});
  EXPECT_EQ(osascript.recorded_arguments(),
            "-e\ndisplay notification \"a\\\\b\" with title \"Say \\\"hi\\\"\" subtitle \"Tessellar Studio\"\n");
}

TEST(ShowSystemNotification, RefusalIsRememberedForTheProcess) {
  testing::CapturedLog log;
  const testing::FakeOsascript osascript;
  ScriptedCenter scripted;
  scripted.authorization = false;
  EXPECT_TRUE(post_system_notification(scripted.center(), "One", ""));
  scripted.authorization = true;
  EXPECT_TRUE(post_system_notification(scripted.center(), "Two", ""));
  EXPECT_EQ(scripted.authorization_requests, 1);
  EXPECT_TRUE(scripted.posted.empty());
  EXPECT_EQ(log.messages("notify"),
            (std::vector<std::string>{kFallback + "用户未授权系统通知", kFallback + "用户未授权系统通知"}));
}

TEST(ShowSystemNotification, FailedAuthorisationRequestCountsAsRefused) {
  testing::CapturedLog log;
  const testing::FakeOsascript osascript;
  ScriptedCenter scripted;
  scripted.authorization = tl::unexpected<std::string>("centre unavailable");
  EXPECT_TRUE(post_system_notification(scripted.center(), "One", ""));
  EXPECT_TRUE(log.contains(logs::Level::Warn, "notify", "请求通知权限失败: centre unavailable"));
  EXPECT_TRUE(log.contains(logs::Level::Warn, "notify", kFallback + "用户未授权系统通知"));
}

TEST(ShowSystemNotification, FailedPostFallsBackWithItsDescription) {
  testing::CapturedLog log;
  const testing::FakeOsascript osascript;
  ScriptedCenter scripted;
  scripted.posting = tl::unexpected<std::string>("no session bus");
  EXPECT_TRUE(post_system_notification(scripted.center(), "T", "B"));
  EXPECT_EQ(log.messages("notify"), std::vector<std::string>{kFallback + "no session bus"});
  EXPECT_FALSE(osascript.recorded_arguments().empty());
}

TEST(ShowSystemNotification, OnlyAFailedFallbackIsAnError) {
  ::setenv("PATH", testing::make_temp_dir("empty").c_str(), 1);
  ScriptedCenter scripted;
  scripted.bundle = tl::unexpected<std::string>("no bundle");
  auto shown = post_system_notification(scripted.center(), "T", "");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().kind, error::ErrorKind::Other);
  EXPECT_EQ(shown.error().detail, "系统通知启动失败: No such file or directory");
}

}  // namespace
}  // namespace tessellar::commands
