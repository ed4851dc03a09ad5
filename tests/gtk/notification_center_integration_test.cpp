#include <gtest/gtest.h>

#include "commands/system_notification.hpp"
#include "shell/gtk/desktop_services.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/fake_notification_service.hpp"

namespace tessellar::shell::gtk {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// No notification daemon at the first notification: that one fails with what really happened,
// and the next finds the daemon that started meanwhile.
TEST(DesktopNotificationCenter, ADaemonThatStartsLateGetsTheNextNotification) {
  testing::CapturedLog log;
  testing::FakeNotificationService service(false);
  const NotificationCenter center = make_libnotify_center("Tessellar Studio");
  commands::NotificationAuthorization authorization;

  const auto missed = commands::post_system_notification(center, authorization, "Export done", "task 1");
  ASSERT_FALSE(missed);
  EXPECT_TRUE(missed.error().detail.starts_with("没有通知服务应答: ")) << missed.error().detail;
  const auto warnings = log.messages("notify");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("通知中心不可用，回退桌面通知服务: ")) << warnings[0];
  EXPECT_NE(warnings[0].find("org.freedesktop.Notifications"), std::string::npos) << warnings[0];

  service.start_serving();
  EXPECT_TRUE(commands::post_system_notification(center, authorization, "Export done", "task 2"));
  EXPECT_EQ(log.messages("notify").size(), 1u) << log.messages("notify").back();
  EXPECT_EQ(service.shown(), (Pairs{{"Export done", "task 2"}}));
  // Named by the desktop entry's id, with its icon.
  EXPECT_EQ(service.senders(), (Pairs{{"com.geo.tessellar", "com.geo.tessellar"}}));
}

}  // namespace
}  // namespace tessellar::shell::gtk
