#pragma once

// The Cloud project creation: the command's start, the background task and the pipeline that
// creates a project ready for Earth Engine, deleting it again when a later step fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/global_config_state.hpp"
#include "error/app_error.hpp"
#include "executor/manager.hpp"
#include "executor/task_start.hpp"
#include "services/dashboard/gee/projects/project_rules.hpp"
#include "services/dashboard/gee/projects/project_task_reporter.hpp"
#include "shell/app_handle.hpp"
#include "shell/opener.hpp"
#include "support/json_codec.hpp"

namespace tessellar::gee {

struct CreateGeeProjectResult {
  std::string project_id;
  std::string display_name;
  std::string account;
  std::optional<std::string> organization_id;
  std::optional<std::string> billing_account_id;
  bool billing_enabled = false;
  std::vector<std::string> enabled_apis;
  std::vector<std::string> applied_roles;
  std::string purpose;
  std::string permission_template_id;
  std::string registration_state;
  std::string registration_url;
  bool requires_manual_registration = false;
  bool is_registered = false;
  bool is_first_finished = false;
};

namespace add_projects {

inline constexpr std::string_view kCreateFinishedEvent = "gee-project-create-finished";

// "create-gee-project-{id}".
std::string create_task_id(std::string_view project_id);

// The creation, step after step on one client and token; from the project's creation on, a
// failing step deletes the project again and says whether that worked. A project that is not
// registered yet has its registration page opened through the opener.
error::Result<CreateGeeProjectResult> create_gee_project_with_progress(
    CreateReporter& reporter, const CreateGeeProjectPayload& payload,
    const std::optional<std::string>& organization_hint, const shell::Opener& opener);

// Checks the project id, registers the task and starts it; the task cannot be cancelled.
error::Result<executor::StartCliTaskResponse> start_create_gee_project(const shell::AppHandle& app,
                                                                       CreateGeeProjectPayload payload,
                                                                       const executor::TaskRegistry& registry,
                                                                       config::GlobalConfigState& config);

}  // namespace add_projects
}  // namespace tessellar::gee

TESSELLAR_JSON_CODEC(tessellar::gee::CreateGeeProjectResult);
