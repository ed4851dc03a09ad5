/*
 * Drives post_system_notification with a scripted notification centre and, for the fallback, a
 * fake desktop notification service. A call trims the texts, stops at a blank title, checks for an
 * app bundle, asks for authorisation unless an answer is remembered, and posts. A failure at one
 * of the later steps is logged as a warning and the same texts go to the desktop service. The
 * caller gets an error when that service fails too.
 */
#include "commands/system_notification.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/expected.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/fake_notification_service.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::commands {
namespace {

using Outcome = support::Expected<void, std::string>;

// A notification centre whose answers the test chooses and whose calls it counts, with the
// remembered authorisation of a process that has asked nothing yet.
struct ScriptedCenter {
  // The defaults let each step succeed, so a test sets only the step it wants to fail.
  Outcome bundle = {};
  support::Expected<bool, std::string> authorization = true;
  Outcome posting = {};
  int authorization_requests = 0;
  std::vector<std::pair<std::string, std::string>> posted;
  // Passed to each call, so an answer carries over between calls of one test, while a new
  // ScriptedCenter starts with none.
  NotificationAuthorization remembered;

  // The callbacks are positional: bundle check, authorisation request, post. They read the fields
  // when called, through a pointer to this object, which must therefore outlive the returned
  // centre.
  shell::NotificationCenter center() {
    return {
        [this] { return bundle; },
        [this] {
          ++authorization_requests;
          return authorization;
        },
        [this](const std::string& summary, const std::string& body) -> Outcome {
          // A failing post is not recorded, so posted lists just what was really shown.
          if (!posting) return posting;
          posted.emplace_back(summary, body);
          return {};
        },
    };
  }
};

const std::string kFallback = "通知中心不可用，回退桌面通知服务: ";
using Shown = std::vector<std::pair<std::string, std::string>>;

TEST(ShowSystemNotification, BlankTitleShowsNothingAndAsksNothing) {
  testing::CapturedLog log;
  ScriptedCenter scripted;
  // The ideographic space U+3000 counts as blank, like the ASCII space and the tab.
  EXPECT_TRUE(post_system_notification(scripted.center(), scripted.remembered, " \u3000\t", "body"));
  EXPECT_EQ(scripted.authorization_requests, 0);
  EXPECT_TRUE(scripted.posted.empty());
  EXPECT_TRUE(log.records().empty());
}

TEST(ShowSystemNotification, PostsTrimmedTextsOnceAuthorised) {
  testing::CapturedLog log;
  ScriptedCenter scripted;
  // Trimming affects the ends only: the space inside "Export done" stays. The second call below
  // has an empty body, which is still posted, and reuses the authorisation, so the count stays at
  // 1.
  EXPECT_TRUE(post_system_notification(scripted.center(), scripted.remembered, "  Export done ", "\n task 1 \n"));
  EXPECT_TRUE(post_system_notification(scripted.center(), scripted.remembered, "Again", ""));
  EXPECT_EQ(scripted.authorization_requests, 1);
  EXPECT_EQ(scripted.posted,
            (std::vector<std::pair<std::string, std::string>>{{"Export done", "task 1"}, {"Again", ""}}));
  EXPECT_TRUE(log.records().empty());
}

TEST(ShowSystemNotification, OutsideABundleFallsBackWithoutAsking) {
  testing::CapturedLog log;
  const testing::FakeNotificationService service;
  ScriptedCenter scripted;
  scripted.bundle = tl::unexpected<std::string>("not in an app bundle");
  // The fallback gets the trimmed texts with quotes and backslash unchanged; no script escaping is
  // applied on this path.
  EXPECT_TRUE(post_system_notification(scripted.center(), scripted.remembered, " Say \"hi\" ", "a\\b\n"));
  EXPECT_EQ(scripted.authorization_requests, 0);
  EXPECT_EQ(log.messages("notify"), std::vector<std::string>{kFallback + "无有效 App Bundle: not in an app bundle"});
  EXPECT_EQ(service.shown(), (Shown{{"Say \"hi\"", "a\\b"}}));
  // Named by the desktop entry's id, with its icon.
  EXPECT_EQ(service.senders(), (Shown{{"com.geo.tessellar", "com.geo.tessellar"}}));
}

TEST(ShowSystemNotification, RefusalIsRememberedForTheProcess) {
  testing::CapturedLog log;
  const testing::FakeNotificationService service;
  ScriptedCenter scripted;
  scripted.authorization = false;
  EXPECT_TRUE(post_system_notification(scripted.center(), scripted.remembered, "One", ""));
  // The centre would now agree, but the remembered refusal decides: the second call asks nothing
  // and falls back again.
  scripted.authorization = true;
  EXPECT_TRUE(post_system_notification(scripted.center(), scripted.remembered, "Two", ""));
  EXPECT_EQ(scripted.authorization_requests, 1);
  EXPECT_TRUE(scripted.posted.empty());
  EXPECT_EQ(log.messages("notify"),
            (std::vector<std::string>{kFallback + "用户未授权系统通知", kFallback + "用户未授权系统通知"}));
}

TEST(ShowSystemNotification, FailedAuthorisationRequestCountsAsRefused) {
  testing::CapturedLog log;
  const testing::FakeNotificationService service;
  ScriptedCenter scripted;
  scripted.authorization = tl::unexpected<std::string>("centre unavailable");
  EXPECT_TRUE(post_system_notification(scripted.center(), scripted.remembered, "One", ""));
  // A failed request leaves two warnings: first its own cause, then the fallback with the same
  // reason as a plain refusal.
  EXPECT_TRUE(log.contains(logs::Level::Warn, "notify", "请求通知权限失败: centre unavailable"));
  EXPECT_TRUE(log.contains(logs::Level::Warn, "notify", kFallback + "用户未授权系统通知"));
}

TEST(ShowSystemNotification, FailedPostFallsBackWithItsDescription) {
  testing::CapturedLog log;
  const testing::FakeNotificationService service;
  ScriptedCenter scripted;
  scripted.posting = tl::unexpected<std::string>("no session bus");
  EXPECT_TRUE(post_system_notification(scripted.center(), scripted.remembered, "T", "B"));
  EXPECT_EQ(log.messages("notify"), std::vector<std::string>{kFallback + "no session bus"});
  EXPECT_EQ(service.shown(), (Shown{{"T", "B"}}));
}

TEST(ShowSystemNotification, OnlyAFailedFallbackIsAnError) {
  ScriptedCenter scripted;
  scripted.bundle = tl::unexpected<std::string>("no bundle");
  // The two rounds fail at different stages. Without a bus the socket path does not exist, so the
  // connection cannot start; with a bus but no service, the call itself fails. Each stage has its
  // own wording.
  for (const bool bus : {false, true}) {
    SCOPED_TRACE(bus ? "a session bus without a notification service" : "no session bus");
    const std::string wording = bus ? "系统通知失败: " : "系统通知启动失败: ";
    // Declared outside the branch so that the bus stays up until the notification has been tried.
    std::optional<testing::FakeNotificationService> empty_bus;
    if (bus) {
      empty_bus.emplace(false);
    } else {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + testing::make_temp_dir("nobus").string() + "/bus").c_str(),
               1);
    }
    auto shown = post_system_notification(scripted.center(), scripted.remembered, "T", "");
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().kind, error::ErrorKind::Other);
    EXPECT_TRUE(shown.error().detail.starts_with(wording)) << shown.error().detail;
    // The description comes from the system, so the test fixes only its prefix and that something
    // follows.
    EXPECT_GT(shown.error().detail.size(), wording.size()) << "the description follows";
  }
}

}  // namespace
}  // namespace tessellar::commands
