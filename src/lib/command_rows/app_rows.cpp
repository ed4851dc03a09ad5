/*
 * Describes the application's own bridge commands as data: each row ties a command name to a run
 * mode, a parameter list and a handler function. The rows cover logs, settings, start-up, device
 * and lab-configuration work, CLI tasks and the welcome environment. No handler is called while
 * the list is built. build_command_list takes this group first, so the order of the rows here is
 * also their order at the head of the whole table.
 */
#include "lib/command_rows/rows.hpp"

#include "commands/commands.hpp"
#include "config/commands.hpp"
#include "error/commands.hpp"
#include "executor/commands.hpp"
#include "lifecycle/commands.hpp"
#include "services/changing/commands.hpp"
#include "services/synchronize/commands.hpp"
#include "services/welcome/commands.hpp"

namespace tessellar::lib {

// Parameter lists mix two kinds of entry: helpers such as app_param, settings_state and
// task_registry stand for objects the application holds, while arg<T> names a value and gives its
// type. start_cli_task, for instance, lists three of the first kind and then five named values, of
// which cwd and timeout_secs are optional. A list has to change together with its handler's
// signature. The command name is a string of its own, so renaming a handler function leaves the
// name that callers use as it was.
std::vector<CommandEntry> app_rows() {
  // export_logs and patch_settings are the two Sync rows wrapped in off_ui_thread; a new Sync row
  // stays unwrapped unless it is given the same call.
  return {
      command("get_log_dir", Mode::Sync, params(), commands::get_log_dir),
      command("get_app_version", Mode::Sync, params(), commands::get_app_version),
      command("open_log_dir", Mode::Sync, params(opener_param()), commands::open_log_dir),
      off_ui_thread(command("export_logs", Mode::Sync, params(opener_param()), commands::export_logs)),
      command("show_system_notification", Mode::Async,
              params(app_param(), arg<std::string>("title"), arg<std::string>("body")),
              commands::show_system_notification),
      command("get_settings", Mode::Sync, params(settings_state("state")), config::get_settings),
      off_ui_thread(command("patch_settings", Mode::Sync,
                            params(app_param(), settings_state("state"), arg<config::SettingsPatch>("patch")),
                            lifecycle::patch_settings)),
      command("get_startup_context", Mode::Sync, params(app_param(), settings_state("config")),
              lifecycle::get_startup_context),
      command("take_pending_open_vqt_paths", Mode::Sync, params(), lifecycle::take_pending_open_vqt_paths),
      command("report_frontend_error", Mode::Sync, params(arg<error::FrontendErrorPayload>("payload")),
              error::report_frontend_error),

      command("export_devices_cmd", Mode::Sync,
              params(database_state("db"), opener_param(), arg<changing::ExportDevicesPayload>("payload")),
              changing::export_devices_cmd),
      command("parse_devices_vqn_cmd", Mode::Sync, params(arg<changing::ParseDevicesVqnPayload>("payload")),
              changing::parse_devices_vqn_cmd),
      command("export_lab_config_cmd", Mode::Async,
              params(app_param(), arg<synchronize::ExportLabConfigPayload>("payload")),
              synchronize::export_lab_config_cmd),
      command("fetch_lab_config_cmd", Mode::Async, params(arg<synchronize::FetchLabConfigPayload>("payload")),
              synchronize::fetch_lab_config_cmd),
      command("sync_lab_config_cmd", Mode::Async,
              params(app_param(), task_registry("registry"), arg<synchronize::SyncLabConfigPayload>("payload")),
              synchronize::sync_lab_config_cmd),

      command("start_cli_task", Mode::Async,
              params(app_param(), settings_state("config"), task_registry("registry"), arg<std::string>("task_id"),
                     arg<executor::CliTool>("tool"), arg<std::vector<std::string>>("args"),
                     arg<std::optional<std::string>>("cwd"), arg<std::optional<std::uint64_t>>("timeout_secs")),
              executor::start_cli_task),
      command("stop_cli_task", Mode::Async, params(task_registry("registry"), arg<std::string>("task_id")),
              executor::stop_cli_task),

      command("check_welcome_environment", Mode::Async, params(), welcome::check_welcome_environment),
      command("ensure_welcome_environment_cmd", Mode::Async, params(app_param()),
              welcome::ensure_welcome_environment_cmd),
      command("cancel_welcome_environment_download_cmd", Mode::Sync, params(),
              welcome::cancel_welcome_environment_download_cmd),
      command("verify_welcome_environment_cmd", Mode::Async, params(), welcome::verify_welcome_environment_cmd),
      command("check_welcome_gcloud_login", Mode::Async, params(), welcome::check_welcome_gcloud_login),
      command("start_welcome_gcloud_login", Mode::Async, params(app_param()), welcome::start_welcome_gcloud_login),
      command("cancel_welcome_gcloud_login", Mode::Async, params(), welcome::cancel_welcome_gcloud_login),

  };
}

}  // namespace tessellar::lib
