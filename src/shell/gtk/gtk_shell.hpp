#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/config/app_context.hpp"
#include "shell/gtk/color_scheme_portal.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/shell.hpp"
#include "shell/updater/install_target.hpp"

namespace tessellar::updater {
class UpdaterService;
}
#include "shell/ui_queue.hpp"

namespace tessellar::shell::gtk {

class GtkShellWindow;

// The shell on GTK 3 and WebKitGTK: one shared web context with persistent storage, the
// application's URL scheme serving the embedded front end, and the page bridge.
class GtkShell final : public Shell {
 public:
  // The scheme and host every application page is served from.
  static constexpr std::string_view kScheme = "tessellar";
  static constexpr std::string_view kOrigin = "tessellar://localhost";

  GtkShell(AppContext context, std::vector<std::string> argv, std::unique_ptr<SingleInstanceListener> listener);
  ~GtkShell() override;

  int run(ShellHooks hooks) override;
  bool is_ui_thread() const override;
  void post(std::function<void()> job) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  ShellResult<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;
  ShellResult<void> emit(std::string_view event, std::string payload_json) override;
  ShellResult<std::filesystem::path> app_config_dir() const override;
  ShellResult<std::filesystem::path> app_data_dir() const override;
  std::vector<std::string> process_arguments() const override { return argv_; }
  const Opener& opener() const override { return opener_; }
  const NotificationCenter& notification_center() const override { return notifications_; }
  void exit(int status) override;
  // Runs the install target again, so a restart after an update starts the new file.
  void restart() override;
  void request_quit() override;

  // ---- for the windows and the shell operations (UI thread) ----
  const AppContext& context() const { return context_; }
  const ShellHooks& hooks() const { return hooks_; }
  // Runs the second launch's hook; a window presented meanwhile takes the launch's startup id,
  // and the launcher's startup notification ends even when none was.
  void take_second_launch(const Handover& handover);
  // The startup id of the launch being taken, once: empty when there is none.
  std::string take_startup_id() { return std::exchange(startup_id_, {}); }
  WebKitWebContext* web_context() const { return web_context_; }
  bool automation() const { return automation_; }
  // Whether pages are composited on a graphics processor; without one WebKit paints on the CPU.
  bool gpu_compositing() const { return gpu_compositing_; }
  std::vector<std::shared_ptr<GtkShellWindow>> windows() const;
  std::shared_ptr<GtkShellWindow> find_window(std::string_view label) const;
  ShellResult<std::shared_ptr<GtkShellWindow>> open_window(const WindowRecord& record);
  // The window is gone for good (destroyed by its close button or the page).
  void forget_window(const std::string& label);
  // The desktop's appearance: the settings portal's colour scheme, else the GTK settings.
  Appearance system_appearance() const;
  void apply_native_theme(NativeTheme theme);
  // The file this run was started from, resolved once: what an update replaces and a restart runs.
  const updater::InstallTarget& install_target() const { return install_target_; }
  // The updater the page's updater calls reach; null until the set-up step installs it.
  void install_updater(std::shared_ptr<updater::UpdaterService> service) { updater_ = std::move(service); }
  const std::shared_ptr<updater::UpdaterService>& updater() const { return updater_; }
  // Queues the event for the windows whose page listens for it (or for the `target` window
  // only); an event no page listens for is dropped here. Any thread.
  void deliver_event(std::string event, std::string payload_json, std::optional<std::string> target = std::nullopt);
  // A window's page started or stopped listening for something, or went away (UI thread).
  void refresh_listened();
  // A window took its waiting events, or went away: events flow again once no page is
  // backlogged (UI thread).
  void resume_events();

 private:
  // One turn of the UI queue; answers whether another turn is due.
  bool run_turn();
  void schedule_turn();
  bool any_window_backlogged() const;
  void register_scheme();
  void on_theme_name_changed();

  AppContext context_;
  std::vector<std::string> argv_;
  std::unique_ptr<SingleInstanceListener> listener_;
  std::thread::id ui_thread_;
  ShellHooks hooks_;
  std::string startup_id_;
  Opener opener_;
  NotificationCenter notifications_;
  WebKitWebContext* web_context_ = nullptr;
  bool automation_ = false;
  bool gpu_compositing_ = false;
  bool initial_prefer_dark_ = false;
  std::unique_ptr<ColorSchemePortal> color_scheme_;
  int exit_status_ = 0;
  bool restart_requested_ = false;
  const updater::InstallTarget install_target_ = updater::resolve_install_target();
  std::shared_ptr<updater::UpdaterService> updater_;

  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;

  UiQueue queue_;
  // What some page listens for, for the threads that emit.
  std::mutex listened_mutex_;
  std::set<std::string, std::less<>> listened_;
};

// What a launch is to do: end with `exit_status` once it went to the instance that runs, or be
// the instance, with the listener that takes later launches (none when it cannot listen, and
// why).
struct LaunchRole {
  std::optional<int> exit_status;
  std::unique_ptr<SingleInstanceListener> listener;
  std::string unreachable_reason;
};

// Hands this launch (its arguments, working folder and startup id) to the instance of
// `identifier` that already runs, before this process opens anything of its own, or claims the
// instance's address for this process. The exit status is 0 once the instance acknowledged the
// launch, 1 with a line on standard error when it did not in time.
LaunchRole claim_launch(const std::string& identifier, const std::vector<std::string>& argv);

// Builds the shell of the instance around the listener `claim_launch` gave it.
ShellResult<std::unique_ptr<Shell>> build_gtk_shell(AppContext context, std::vector<std::string> argv, LaunchRole role);

}  // namespace tessellar::shell::gtk
