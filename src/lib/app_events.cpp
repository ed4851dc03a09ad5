/*
 * Translates the shell's launch and run events into two effects: showing the main window and
 * announcing files to open.
 */
#include "lib/app_events.hpp"

#include <variant>

#include "lifecycle/main_window.hpp"
#include "lifecycle/open_files.hpp"
#include "logs/logger.hpp"
#include "support/text.hpp"

namespace tessellar::lib {

void on_second_instance(const shell::AppHandle& app, const shell::SecondInstance& launch) {
  logs::warn("lifecycle", "【单例】检测到第二实例启动请求；cwd={}; argv={}", support::debug_quoted(launch.cwd),
             support::debug_list_head(launch.argv, lifecycle::kLoggedPaths));
  lifecycle::reveal_main_window(app);
  // Relative paths were typed in the second launch's folder, not in this instance's.
  lifecycle::RelativeBase launch_folder;
  if (!launch.cwd.empty()) launch_folder = std::filesystem::path(launch.cwd);
  // The argument is evaluated first, so the paths are pushed before anything is emitted. The
  // window was already revealed, even when the command line names no file.
  lifecycle::emit_open_vqt(app, lifecycle::push_from_argv(launch.argv, launch_folder));
}

void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event) {
  // Event kinds other than these two fall through without effect.
  if (std::holds_alternative<shell::Reopen>(event)) {
    lifecycle::reveal_main_window(app);
  } else if (const auto* opened = std::get_if<shell::FilesOpened>(&event)) {
    lifecycle::emit_open_vqt(app, lifecycle::push_from_urls(opened->urls));
  }
}

}  // namespace tessellar::lib
