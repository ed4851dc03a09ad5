/*
 * Binds the page's Earth Engine requests, from account and organization to projects, tasks,
 * members and billing, to the functions that answer them. The function returns plain descriptions;
 * the dispatcher later looks up a request's name, supplies the declared parameters and runs the
 * body on the worker pool.
 */
#include "lib/command_rows/rows.hpp"

#include "services/dashboard/gee/commands.hpp"

namespace tessellar::lib {

// A name here must also differ from those in the other row functions, since the joined table
// panics on a repeat. The labels "state" and "config" both resolve to the one GlobalConfigState.
std::vector<CommandEntry> gee_rows() {
  // Rows without an `arg`, such as `logout_gee_account_cmd`, never read the request body. In
  // `create_gee_project_cmd` the handle, registry and settings come before the payload, so a
  // missing state is reported ahead of a malformed payload.
  return {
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
              params(app_param(), task_registry("registry"), settings_state("config"),
                     arg<gee::CreateGeeProjectPayload>("payload")),
              gee::create_gee_project_cmd),
      command("check_gee_project_registration_cmd", Mode::Async,
              params(arg<gee::CheckGeeRegistrationPayload>("payload")), gee::check_gee_project_registration_cmd),
      command("get_gee_project_status_cmd", Mode::Async, params(arg<gee::GetGeeProjectStatusPayload>("payload")),
              gee::get_gee_project_status_cmd),
      command("delete_gee_project_cmd", Mode::Async,
              params(app_param(), task_registry("registry"), arg<gee::DeleteGeeProjectPayload>("payload")),
              gee::delete_gee_project_cmd),

  };
}

}  // namespace tessellar::lib
