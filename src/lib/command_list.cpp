#include "lib/command_list.hpp"

#include "commands/commands.hpp"
#include "config/commands.hpp"
#include "config/global_config_state.hpp"
#include "db/db_state.hpp"
#include "error/commands.hpp"
#include "executor/commands.hpp"
#include "executor/manager.hpp"
#include "lifecycle/commands.hpp"
#include "services/dashboard/conda/commands.hpp"
#include "services/dashboard/cuda/commands.hpp"
#include "services/dashboard/gee/commands.hpp"
#include "services/welcome/commands.hpp"

namespace tessellar::lib {
namespace {

constexpr auto settings_state(std::string_view name) {
  return state_param<config::GlobalConfigState>(name, Context::Settings);
}

constexpr auto database_state(std::string_view name) { return state_param<db::DbState>(name, Context::Database); }

constexpr auto task_registry(std::string_view name) {
  return state_param<executor::TaskRegistry>(name, Context::Tasks);
}

}  // namespace

std::shared_ptr<const CommandTable> build_command_list() {
  return std::make_shared<const CommandTable>(std::vector<CommandEntry>{
      command("get_log_dir", Mode::Sync, params(), commands::get_log_dir),
      command("get_app_version", Mode::Sync, params(), commands::get_app_version),
      command("open_log_dir", Mode::Sync, params(opener_param()), commands::open_log_dir),
      command("export_logs", Mode::Sync, params(opener_param()), commands::export_logs),
      command("show_system_notification", Mode::Async,
              params(app_param(), arg<std::string>("title"), arg<std::string>("body")),
              commands::show_system_notification),
      command("get_settings", Mode::Sync, params(settings_state("state")), config::get_settings),
      command("patch_settings", Mode::Sync,
              params(app_param(), arg<config::SettingsPatch>("patch"), settings_state("state")),
              config::patch_settings),
      command("get_startup_context", Mode::Sync, params(app_param(), settings_state("config")),
              lifecycle::get_startup_context),
      command("take_pending_open_vqt_paths", Mode::Sync, params(), lifecycle::take_pending_open_vqt_paths),
      command("report_frontend_error", Mode::Sync, params(arg<error::FrontendErrorPayload>("payload")),
              error::report_frontend_error),
      command("start_cli_task", Mode::Async,
              params(app_param(), settings_state("config"), task_registry("registry"), arg<std::string>("task_id"),
                     arg<executor::CliTool>("tool"), arg<std::vector<std::string>>("args"),
                     arg<std::optional<std::string>>("cwd"), arg<std::optional<std::uint64_t>>("timeout_secs")),
              executor::start_cli_task),
      command("stop_cli_task", Mode::Async, params(task_registry("registry"), arg<std::string>("task_id")),
              executor::stop_cli_task),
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
      command("activate_conda_environment_cmd", Mode::Async,
              params(settings_state("config"), arg<conda::ActivateEnvPayload>("payload")),
              conda::activate_conda_environment_cmd),
      command("deactivate_conda_environment_cmd", Mode::Async,
              params(settings_state("config"), arg<conda::DeactivateEnvPayload>("payload")),
              conda::deactivate_conda_environment_cmd),
      command("create_conda_environment_cmd", Mode::Async,
              params(app_param(), task_registry("registry"), arg<conda::CreateEnvPayload>("payload")),
              conda::create_conda_environment_cmd),
      command("create_conda_and_env_cmd", Mode::Async,
              params(app_param(), task_registry("registry"), arg<conda::CreateCondaAndEnvPayload>("payload")),
              conda::create_conda_and_env_cmd),
      command("add_conda_packages_cmd", Mode::Async,
              params(app_param(), task_registry("registry"), arg<conda::AddPackagesPayload>("payload")),
              conda::add_conda_packages_cmd),
      command("delete_conda_environment_cmd", Mode::Async,
              params(app_param(), task_registry("registry"), arg<conda::DeleteEnvPayload>("payload")),
              conda::delete_conda_environment_cmd),
      command("export_conda_environment_cmd", Mode::Async,
              params(opener_param(), arg<conda::ExportEnvPayload>("payload")), conda::export_conda_environment_cmd),
      command("parse_conda_environment_yml_cmd", Mode::Async, params(arg<conda::ParseEnvYmlPayload>("payload")),
              conda::parse_conda_environment_yml_cmd),
      command("import_conda_environment_cmd", Mode::Async,
              params(app_param(), task_registry("registry"), arg<conda::ImportEnvPayload>("payload")),
              conda::import_conda_environment_cmd),
      command("list_conda_templates_cmd", Mode::Async,
              params(app_param(), database_state("db"), arg<conda::ListCondaTemplatesPayload>("payload")),
              conda::list_conda_templates_cmd),
      command("create_conda_template_cmd", Mode::Async,
              params(database_state("db"), arg<conda::CreateCondaTemplatePayload>("payload")),
              conda::create_conda_template_cmd),
      command("update_conda_template_cmd", Mode::Async,
              params(database_state("db"), arg<conda::UpdateCondaTemplatePayload>("payload")),
              conda::update_conda_template_cmd),
      command("delete_conda_template_cmd", Mode::Async,
              params(database_state("db"), arg<conda::DeleteCondaTemplatePayload>("payload")),
              conda::delete_conda_template_cmd),
      command("export_conda_template_cmd", Mode::Async,
              params(database_state("db"), opener_param(), arg<conda::ExportCondaTemplatePayload>("payload")),
              conda::export_conda_template_cmd),
      command("parse_conda_template_vqt_cmd", Mode::Async, params(arg<conda::ParseVqtPayload>("payload")),
              conda::parse_conda_template_vqt_cmd),
      command("import_conda_template_cmd", Mode::Async,
              params(database_state("db"), arg<conda::ImportVqtPayload>("payload")), conda::import_conda_template_cmd),
      command("search_geo_packages_cmd", Mode::Async, params(arg<conda::SearchGeoPackagesPayload>("payload")),
              conda::search_geo_packages_cmd),
      command("detect_gee_account_cmd", Mode::Async, params(settings_state("state")), gee::detect_gee_account_cmd),
      command("set_active_gee_organization_cmd", Mode::Async,
              params(app_param(), settings_state("state"), arg<gee::SetActiveGeeOrganizationPayload>("payload")),
              gee::set_active_gee_organization_cmd),
      command("logout_gee_account_cmd", Mode::Async, params(app_param()), gee::logout_gee_account_cmd),
      command("relogin_gee_account_cmd", Mode::Async, params(app_param()), gee::relogin_gee_account_cmd),
      command("detect_gee_projects_cmd", Mode::Async, params(), gee::detect_gee_projects_cmd),
      command("detect_gee_tasks_cmd", Mode::Async,
              params(database_state("database"), arg<gee::DetectGeeTasksPayload>("payload")),
              gee::detect_gee_tasks_cmd),
      command("list_cached_gee_tasks_cmd", Mode::Async,
              params(database_state("database"), arg<gee::ListCachedGeeTasksPayload>("payload")),
              gee::list_cached_gee_tasks_cmd),
      command("detect_billing_accounts_cmd", Mode::Async, params(arg<gee::DetectBillingAccountsPayload>("payload")),
              gee::detect_billing_accounts_cmd),
      command("detect_gee_project_members_cmd", Mode::Async,
              params(arg<gee::DetectGeeProjectMembersPayload>("payload")), gee::detect_gee_project_members_cmd),
      command("create_gee_project_cmd", Mode::Async,
              params(app_param(), arg<gee::CreateGeeProjectPayload>("payload"), task_registry("registry"),
                     settings_state("config")),
              gee::create_gee_project_cmd),
      command("check_gee_project_registration_cmd", Mode::Async,
              params(arg<gee::CheckGeeRegistrationPayload>("payload")), gee::check_gee_project_registration_cmd),
      command("get_gee_project_status_cmd", Mode::Async, params(arg<gee::GetGeeProjectStatusPayload>("payload")),
              gee::get_gee_project_status_cmd),
      command("delete_gee_project_cmd", Mode::Async,
              params(app_param(), arg<gee::DeleteGeeProjectPayload>("payload"), task_registry("registry")),
              gee::delete_gee_project_cmd),
  });
}

}  // namespace tessellar::lib
