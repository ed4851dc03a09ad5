#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "commands/system_notification.hpp"
#include "shell/gtk/desktop_services.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/fake_notification_service.hpp"
#include "support_lib/files.hpp"
#include "support_lib/started_program.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::shell::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A program started in the background for the test, ended with it.
class Background {
 public:
  explicit Background(const std::string& command) { testing::start_reading_first_line({"sh", "-c", command}, pid_); }
  ~Background() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

 private:
  pid_t pid_ = -1;
};

// Waits at most `limit` for `done`.
template <class Done>
bool within(std::chrono::milliseconds limit, Done done) {
  for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// No notification daemon at the first notification: that one fails with what really happened,
// and the next finds the daemon that started meanwhile.
TEST(DesktopNotificationCenter, ADaemonThatStartsLateGetsTheNextNotification) {
  testing::CapturedLog log;
  testing::FakeNotificationService service(false);
  const NotificationCenter center = make_libnotify_center("Tessellar Studio");
  commands::NotificationAuthorization authorization;

  const auto missed = commands::post_system_notification(center, authorization, "Export done", "task 1");
  ASSERT_FALSE(missed);
  EXPECT_TRUE(missed.error().detail.starts_with("系统通知失败: ")) << missed.error().detail;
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

// The desktop's own notification server, on a bus and a display of the test's own: the call that
// reaches it, as dbus-monitor sees it, names the program by its desktop entry and icon.
TEST(DesktopNotificationCenter, ARealServerIsToldWhichProgramSends) {
  const fs::path server = "/usr/lib/notification-daemon/notification-daemon";
  if (!fs::exists(server)) GTEST_FAIL() << server << " is missing: scripts/setup.sh installs it";
  testing::FakeNotificationService bus(false);
  const testing::XvfbDisplay display;
  const fs::path seen = testing::make_temp_dir("monitor") / "calls";
  const Background monitor("echo; exec dbus-monitor --session \"interface='org.freedesktop.Notifications'\" > '" +
                           seen.string() + "'");
  ASSERT_TRUE(within(5s, [&] { return testing::read_file(seen).find("NameAcquired") != std::string::npos; }));
  const Background daemon("echo; exec " + server.string() + " >/dev/null 2>&1");

  const NotificationCenter center = make_libnotify_center("Tessellar Studio");
  ASSERT_TRUE(center.check_bundle());
  // The server takes its name on the bus a moment after it starts.
  EXPECT_TRUE(within(5s, [&] { return center.post("Export done", "task 1").has_value(); }));
  EXPECT_TRUE(within(5s, [&] {
    const std::string calls = testing::read_file(seen);
    return calls.find("member=Notify") != std::string::npos &&
           calls.find("string \"desktop-entry\"\n         variant             string \"com.geo.tessellar\"") !=
               std::string::npos;
  })) << testing::read_file(seen);
}

}  // namespace
}  // namespace tessellar::shell::gtk
