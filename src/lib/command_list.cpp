#include "lib/command_list.hpp"

#include "commands/app_info.hpp"
#include "commands/system_notification.hpp"
#include "config/global_config_state.hpp"
#include "config/settings_commands.hpp"
#include "error/frontend_error.hpp"
#include "executor/commands.hpp"
#include "executor/manager.hpp"
#include "lifecycle/open_files.hpp"
#include "lifecycle/startup_context.hpp"
#include "lifecycle/theme.hpp"
#include "logs/log_export.hpp"
#include "services/dashboard/conda/commands.hpp"
#include "services/dashboard/cuda/commands.hpp"
#include "services/welcome/commands.hpp"

namespace tessellar::lib {
namespace {

constexpr auto settings_state(std::string_view name) {
  return state_param<config::GlobalConfigState>(name, Context::Settings);
}

constexpr auto task_registry(std::string_view name) {
  return state_param<executor::TaskRegistry>(name, Context::Tasks);
}

constexpr auto database_state(std::string_view name) { return state_param<db::DbState>(name, Context::Database); }

error::Result<executor::StartCliTaskResponse> start_cli_task(
    shell::AppHandle& app, const config::GlobalConfigState& config, const executor::TaskRegistry& registry,
    std::string task_id, executor::CliTool tool, std::vector<std::string> args, std::optional<std::string> cwd,
    std::optional<std::uint64_t> timeout_secs) {
  return executor::start_cli_task(executor::app_event_emitter(app), config, registry,
                                  {std::move(task_id), tool, std::move(args), std::move(cwd), timeout_secs});
}

}  // namespace

std::shared_ptr<const CommandTable> build_command_list(const shell::Shell& shell) {
  const shell::Opener& opener = shell.opener();
  return std::make_shared<const CommandTable>(std::vector<CommandEntry>{
      command("get_log_dir", Mode::Sync, params(), commands::get_log_dir),
      command("get_app_version", Mode::Sync, params(), commands::get_app_version),
      command("open_log_dir", Mode::Sync, params(), [&opener] { return logs::open_log_directory(opener); }),
      command("export_logs", Mode::Sync, params(), [&opener] { return logs::export_logs_zip(opener); }),
      command("show_system_notification", Mode::Sync,
              params(app_param(), arg<std::string>("title"), arg<std::string>("body")),
              [](const shell::AppHandle& app, const std::string& title, const std::string& body) {
                return commands::show_system_notification(app.shell().notification_center(), title, body);
              }),
      command("get_settings", Mode::Sync, params(settings_state("state")),
              [](const config::GlobalConfigState& state) { return config::get_settings(state); }),
      command("patch_settings", Mode::Sync,
              params(app_param(), arg<config::SettingsPatch>("patch"), settings_state("state")),
              [](const shell::AppHandle& app, config::SettingsPatch patch, config::GlobalConfigState& state) {
                return config::patch_settings(state, std::move(patch),
                                              [&app] { lifecycle::sync_theme_from_settings(app); });
              }),
      command("get_startup_context", Mode::Sync, params(app_param(), settings_state("config")),
              [](const shell::AppHandle& app, const config::GlobalConfigState& config) {
                return lifecycle::get_startup_context(app, config);
              }),
      command("take_pending_open_vqt_paths", Mode::Sync, params(), lifecycle::take_pending_open_vqt_paths),
      command("report_frontend_error", Mode::Sync, params(arg<error::FrontendErrorPayload>("payload")),
              [](const error::FrontendErrorPayload& payload) { error::report_frontend_error(payload); }),
      command("start_cli_task", Mode::Async,
              params(app_param(), settings_state("config"), task_registry("registry"), arg<std::string>("task_id"),
                     arg<executor::CliTool>("tool"), arg<std::vector<std::string>>("args"),
                     arg<std::optional<std::string>>("cwd"), arg<std::optional<std::uint64_t>>("timeout_secs")),
              start_cli_task),
      command("stop_cli_task", Mode::Async, params(task_registry("registry"), arg<std::string>("task_id")),
              [](const executor::TaskRegistry& registry, const std::string& task_id) {
                return executor::stop_cli_task(registry, task_id);
              }),
      command("check_welcome_environment", Mode::Sync, params(), welcome::check_welcome_environment),
      command("ensure_welcome_environment_cmd", Mode::Async, params(app_param()),
              welcome::ensure_welcome_environment_cmd),
      command("verify_welcome_environment_cmd", Mode::Async, params(), welcome::verify_welcome_environment_cmd),
      command("check_welcome_gcloud_login", Mode::Async, params(), welcome::check_welcome_gcloud_login),
      command("start_welcome_gcloud_login", Mode::Async, params(app_param()), welcome::start_welcome_gcloud_login),
      command("scan_disks_cmd", Mode::Async, params(database_state("state")), conda::scan_disks_cmd),
      command("scan_gpus_cmd", Mode::Async, params(), cuda::scan_gpus_cmd),
      command("scan_conda_environments_cmd", Mode::Async,
              params(database_state("state"), arg<conda::ScanCondaArgs>("args")), conda::scan_conda_environments_cmd),
      command("load_conda_env_cache_cmd", Mode::Async,
              params(database_state("state"), arg<conda::ScanCondaArgs>("args")), conda::load_conda_env_cache_cmd),
      command("revalidate_conda_env_cache_cmd", Mode::Async,
              params(database_state("state"), arg<conda::ScanCondaArgs>("args")),
              conda::revalidate_conda_env_cache_cmd),
      command("detect_activated_conda_cmd", Mode::Async,
              params(settings_state("config"), arg<conda::DetectActivatedCondaArgs>("args")),
              conda::detect_activated_conda_cmd),
      command("search_geo_packages_cmd", Mode::Async, params(arg<conda::SearchGeoPackagesPayload>("payload")),
              conda::search_geo_packages_cmd),
  });
}

}  // namespace tessellar::lib
