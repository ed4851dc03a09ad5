/*
 * Checks that a notification body reaches the notification service with its markup characters
 * turned into entities, while the title arrives unchanged. One test calls the escaper alone; the
 * other sends the same body through show_desktop_notification and compares it with what the fake
 * service recorded.
 */
#include <gtest/gtest.h>

#include "shell/platform/desktop_notifications.hpp"
#include "shell/platform/notification_markup.hpp"
#include "support_lib/fake_notification_service.hpp"

namespace tessellar::shell::platform {
namespace {

using Shown = std::vector<std::pair<std::string, std::string>>;

// A task name another project member chose; the service renders the body's markup.
constexpr std::string_view kTitle = "<b>Export</b> & done";
constexpr std::string_view kBody = R"(<a href="file:///etc/passwd">task</a> & <img src="x"> <i>)";
constexpr std::string_view kEscapedBody =
    R"(&lt;a href="file:///etc/passwd"&gt;task&lt;/a&gt; &amp; &lt;img src="x"&gt; &lt;i&gt;)";

TEST(NotificationMarkup, EscapesWhatTheBodyMarkupReads) {
  EXPECT_EQ(escape_notification_markup(kBody), kEscapedBody);
  EXPECT_EQ(escape_notification_markup("plain 'text' \"ok\"\n"), "plain 'text' \"ok\"\n");
  // An ampersand is escaped even where it already begins an entity, so the escaper must run
  // exactly once per body.
  EXPECT_EQ(escape_notification_markup("&amp;"), "&amp;amp;");
}

TEST(NotificationMarkup, FallbackSendsTheBodyEscapedAndTheTitleAsGiven) {
  const tessellar::testing::FakeNotificationService service;
  ASSERT_TRUE(show_desktop_notification(kTitle, kBody));
  EXPECT_EQ(service.shown(), (Shown{{std::string(kTitle), std::string(kEscapedBody)}}));
}

}  // namespace
}  // namespace tessellar::shell::platform
