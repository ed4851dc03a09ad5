#pragma once

// The deletion of a Cloud project this application created, as a background task: the label
// and state tests, the deletion request, the wait for Google's confirmation and the settings'
// current project cleared when it names the project.

#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "executor/manager.hpp"
#include "executor/task_start.hpp"
#include "services/dashboard/gee/projects/project_task_reporter.hpp"
#include "shell/app_handle.hpp"
#include "support/http_client.hpp"
#include "support/json_codec.hpp"

namespace tessellar::gee {

struct DeleteGeeProjectPayload {
  std::string project_id;
};

struct DeleteGeeProjectResult {
  std::string project_id;
  // "DELETE_REQUESTED" or "NOT_FOUND".
  std::string lifecycle_state;
  bool cleared_local_current_project = false;
  bool already_pending_deletion = false;
};

namespace delete_project {

inline constexpr std::string_view kLogTarget = "tessellar_lib::services::dashboard::gee::delete_project";
inline constexpr std::string_view kDeleteFinishedEvent = "gee-project-delete-finished";

// The trimmed id, refused with the message of the first id rule it breaks; reserved words are
// no reason to refuse a deletion.
error::Result<std::string> validate_project_id(std::string_view project_id);

// The project's `state`, else its `lifecycleState`, trimmed; empty when neither is a text.
std::string lifecycle_state(const support::Json& project);

// Refuses a project without a label key beginning with "tessellar-".
error::Result<void> ensure_created_by_tessellar(const support::Json& project, const std::string& project_id);

// The deletion, step after step on one client and token; nothing is undone after a failure.
error::Result<DeleteGeeProjectResult> delete_gee_project_with_progress(DeleteReporter& reporter,
                                                                       const std::string& project_id);

// Checks the id, stops the project's registration poll, registers the task and starts it.
error::Result<executor::StartCliTaskResponse> start_delete_gee_project(const shell::AppHandle& app,
                                                                       const DeleteGeeProjectPayload& payload,
                                                                       const executor::TaskRegistry& registry);

}  // namespace delete_project
}  // namespace tessellar::gee

TESSELLAR_JSON_CODEC(tessellar::gee::DeleteGeeProjectPayload);
TESSELLAR_JSON_CODEC(tessellar::gee::DeleteGeeProjectResult);
