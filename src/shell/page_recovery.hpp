#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "support/timings.hpp"

namespace tessellar::shell {

// When the web processes of one window's page ended without being asked to.
struct PageCrashes {
  std::vector<std::chrono::steady_clock::time_point> times;
};

// What a window does about its page after its web process ended.
struct PageRecovery {
  std::chrono::milliseconds delay{0};
  // Instead of reloading the page again: it ended too often within the crash window.
  bool show_crash_page = false;
};

// The number of reloads within the crash window before the crash page takes the page's place.
inline constexpr int kReloadsBeforeCrashPage = 3;

// Records an end of the page's web process at `now` and answers what to do: reload after a
// back-off that doubles with each recent end, then show the crash page.
PageRecovery record_page_crash(PageCrashes& crashes, std::chrono::steady_clock::time_point now,
                               const support::Timings& timings);

// The address the crash page is shown under: one of the application's own, so the page's
// bridge can restart the application.
inline constexpr std::string_view kCrashPageUri = "tessellar://localhost/page-stopped";

// A plain page that says the window's page stopped and offers to restart the application.
std::string_view crash_page_html();

}  // namespace tessellar::shell
