/*
 * Decides how a window reacts when its page's web process ends, and supplies the HTML to show once
 * reloading is given up. record_page_crash keeps its only state in the caller's PageCrashes, so
 * separate pages need separate objects, and it merely returns the decision: waiting, reloading and
 * showing are left to the caller.
 */
#include "shell/page_recovery.hpp"

#include <algorithm>

namespace tessellar::shell {
namespace {

// Caps the back-off at 2^5 times its first step.
constexpr int kMaxDoublings = 5;

}  // namespace

PageRecovery record_page_crash(PageCrashes& crashes, std::chrono::steady_clock::time_point now,
                               const support::Timings& timings) {
  // Pruning comes before counting, so only ends younger than the window raise the delay; one
  // exactly as old as the window is dropped.
  std::erase_if(crashes.times, [&](auto when) { return now - when >= timings.page_crash_window; });
  crashes.times.push_back(now);
  const int recent = static_cast<int>(crashes.times.size());
  // The end just pushed makes recent at least 1, so the shift count stays within 0 to 5. The first
  // end waits one back-off step; the fourth waits eight and is the first to ask for the crash
  // page, since 4 > 3.
  const int doublings = std::min(recent - 1, kMaxDoublings);
  return PageRecovery{timings.page_reload_backoff * (1 << doublings), recent > kReloadsBeforeCrashPage};
}

std::string_view crash_page_html() {
  return R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Tessellar Studio</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center; background: #f5f6f8; color: #1d2330;
         font: 15px/1.5 system-ui, sans-serif; }
  main { max-width: 30em; padding: 2em; text-align: center; }
  h1 { font-size: 1.3em; margin: 0 0 0.6em; }
  button { margin-top: 1.2em; padding: 0.5em 1.4em; font: inherit; border-radius: 6px; border: 1px solid #8a93a6;
           background: #fff; cursor: pointer; }
</style>
</head>
<body>
<main>
  <h1>This window stopped working</h1>
  <p>Its page ended unexpectedly several times in a row, so Tessellar Studio no longer reloads it.
     Restarting the application usually brings it back.</p>
  <button id="restart" type="button">Restart Tessellar Studio</button>
</main>
<script>
  document.getElementById("restart").addEventListener("click", () =>
    window.__TESSELLAR_IPC__.invoke("plugin:process|restart", {}));
</script>
</body>
</html>
)html";
}

}  // namespace tessellar::shell
