#pragma once

// The bridge commands of the Google account, organisation, project, member, billing and Earth
// Engine task features.

#include <optional>
#include <string>
#include <vector>

#include "config/global_config_state.hpp"
#include "config/models.hpp"
#include "db/db_state.hpp"
#include "db/gee/gee_task_records.hpp"
#include "error/app_error.hpp"
#include "services/dashboard/gee/detect_billing_accounts.hpp"
#include "services/dashboard/gee/detect_gee_account.hpp"
#include "services/dashboard/gee/detect_project.hpp"
#include "services/dashboard/gee/detect_project_member.hpp"
#include "services/dashboard/gee/log_out_gee.hpp"
#include "services/dashboard/gee/projects/add_projects.hpp"
#include "services/dashboard/gee/projects/delete_project.hpp"
#include "services/dashboard/gee/projects/project_status.hpp"
#include "services/dashboard/gee/relogin_gee.hpp"
#include "shell/app_handle.hpp"
#include "support/json_codec.hpp"

namespace tessellar::gee {

inline constexpr std::string_view kActiveOrganizationChangedEvent = "gee-active-organization-changed";

struct SetActiveGeeOrganizationPayload {
  std::string organization_id;
};

// The switch's answer and the body of "gee-active-organization-changed".
struct SetActiveGeeOrganizationResult {
  std::optional<GeeOrganizationSummary> organization;
  std::vector<GeeOrganizationSummary> organizations;
  bool can_create_projects = false;
};

// Detects the account with the stored organisation as the preferred one and stores the result
// in the settings; a failed save is only logged.
error::Result<GeeAccountDetectResult> detect_gee_account_cmd(config::GlobalConfigState& state);

// Makes one of the stored organisations the active one, saves it and announces it.
error::Result<SetActiveGeeOrganizationResult> set_active_gee_organization_cmd(const shell::AppHandle& app,
                                                                              config::GlobalConfigState& state,
                                                                              SetActiveGeeOrganizationPayload payload);

error::Result<GeeLogoutResult> logout_gee_account_cmd(const shell::AppHandle& app);

error::Result<GeeReloginStart> relogin_gee_account_cmd(const shell::AppHandle& app);

error::Result<GeeProjectsDetectResult> detect_gee_projects_cmd();

// The live listing, then stored in the local task table; a failed store shows in `persist` only.
error::Result<DetectGeeTasksResult> detect_gee_tasks_cmd(const db::DbState& database, DetectGeeTasksPayload payload);

// The stored tasks, without the network.
error::Result<DetectGeeTasksResult> list_cached_gee_tasks_cmd(const db::DbState& database,
                                                              ListCachedGeeTasksPayload payload);

error::Result<GeeBillingAccountsDetectResult> detect_billing_accounts_cmd(DetectBillingAccountsPayload payload);

error::Result<DetectGeeProjectMembersResult> detect_gee_project_members_cmd(DetectGeeProjectMembersPayload payload);

// Starts the creation of a project ready for Earth Engine as a task that cannot be cancelled.
error::Result<executor::StartCliTaskResponse> create_gee_project_cmd(const shell::AppHandle& app,
                                                                     const executor::TaskRegistry& registry,
                                                                     config::GlobalConfigState& config,
                                                                     CreateGeeProjectPayload payload);

error::Result<CheckGeeRegistrationResult> check_gee_project_registration_cmd(CheckGeeRegistrationPayload payload);

error::Result<GetGeeProjectStatusResult> get_gee_project_status_cmd(GetGeeProjectStatusPayload payload);

// Stops the project's registration poll, then starts its deletion as a task.
error::Result<executor::StartCliTaskResponse> delete_gee_project_cmd(const shell::AppHandle& app,
                                                                     const executor::TaskRegistry& registry,
                                                                     DeleteGeeProjectPayload payload);

}  // namespace tessellar::gee

TESSELLAR_JSON_CODEC(tessellar::gee::SetActiveGeeOrganizationPayload);
TESSELLAR_JSON_CODEC(tessellar::gee::SetActiveGeeOrganizationResult);
