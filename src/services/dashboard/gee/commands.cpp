/*
 * Connects the bridge commands to the Google account, project, billing and Earth Engine task
 * services. Most commands run one blocking call on the worker pool and return its result or error
 * unchanged. Account detection and task detection also store what they found, the first in the
 * settings and the second in the local database, and still answer when storing fails. Settings are
 * read as snapshots and changed only inside `mutate_and_persist`, so a command that takes long
 * between the two has to allow for changes made meanwhile. Creating and deleting a project go
 * straight to functions that start a task.
 */
#include "services/dashboard/gee/commands.hpp"

#include <algorithm>

#include "db/gee/gee_task.hpp"
#include "logs/logger.hpp"
#include "services/dashboard/gee/detect_gee_task.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/worker_pool.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::gee::SetActiveGeeOrganizationPayload,
                            field("organizationId", &R::organization_id));

TESSELLAR_JSON_RECORD(tessellar::gee::SetActiveGeeOrganizationResult, field("organization", &R::organization),
                      field("organizations", &R::organizations), field("canCreateProjects", &R::can_create_projects));

namespace tessellar::gee {
namespace {

using error::AppError;

constexpr std::string_view kAccountLogTarget = "detect_gee_account";

// A blank stored id counts as no preference.
std::optional<std::string> preferred_organization(const config::GlobalConfigState& state) {
  return support::non_blank_trimmed(state.snapshot().gcloud.organization_id);
}

// An organisation the user switched to while the detection ran is the one the detection answers
// and stores, when the account still sees it: the detection chose from what was stored before.
void keep_switch_made_meanwhile(GeeAccountDetectResult& result, const std::optional<std::string>& preferred,
                                const config::GCloudConfig& gcloud) {
  // `gcloud` holds the settings at the time of the save, while `preferred` was read before the
  // detection. With "A" preferred and "B" stored by now, the user has switched, and "B" replaces
  // the detected choice if the account lists it.
  const auto now = support::non_blank_trimmed(gcloud.organization_id);
  // Signed out, nothing stored now, or the same id as before: the detection's own choice stands.
  if (!result.is_log || !now || now == preferred) return;
  const auto switched = std::find_if(result.organizations.begin(), result.organizations.end(),
                                     [&now](const GeeOrganizationSummary& o) { return o.organization_id == *now; });
  if (switched == result.organizations.end()) return;
  result.organization = *switched;
  // The permission belongs to the organisation, so it has to change together with it.
  result.can_create_projects = switched->can_create_projects;
}

// The sign-out and the relogin look the settings up themselves.
error::Result<config::GlobalConfigState*> managed_settings(const shell::AppHandle& app) {
  // The app keeps ownership of the state; the pointer is only borrowed.
  auto* state = app.try_state<config::GlobalConfigState>();
  if (state == nullptr) return error::fail(AppError::other("配置状态不可用"));
  return state;
}

}  // namespace

error::Result<GeeAccountDetectResult> detect_gee_account_cmd(config::GlobalConfigState& state) {
  // Read once before the job, because the same value later serves to notice a switch made while
  // the detection ran.
  const auto preferred = preferred_organization(state);
  auto result = support::run_blocking_job("GEE 账号探测任务异常终止",
                                          [&preferred] { return detect_gee_account_with_preferred_org(preferred); });
  if (!result) return result;
  // Signed in, but the organisations could not be listed. The stored ones are filled in before the
  // save below, so that the save does not work from the failed listing.
  if (result->is_log && !result->organizations_listed) {
    answer_stored_organizations(*result, state.snapshot().gcloud);
    logs::warn(kAccountLogTarget, "组织列表探测失败，沿用已保存的组织 count={} active={}", result->organizations.size(),
               support::debug_optional(support::non_blank_trimmed(state.snapshot().gcloud.organization_id)));
  }
  // The order inside matters: the switch check reads the stored organisation id before the result
  // is written over the settings, and its correction to the result is then what gets stored and
  // returned.
  auto saved = state.mutate_and_persist([&result, &preferred](config::AppSettings& settings) {
    keep_switch_made_meanwhile(*result, preferred, settings.gcloud);
    apply_detect_result_to_gcloud(settings.gcloud, *result);
  });
  if (!saved) logs::warn(kAccountLogTarget, "账号/组织写入 settings.json 失败: {}", error::display_text(saved.error()));
  return result;
}

error::Result<SetActiveGeeOrganizationResult> set_active_gee_organization_cmd(const shell::AppHandle& app,
                                                                              config::GlobalConfigState& state,
                                                                              SetActiveGeeOrganizationPayload payload) {
  const std::string id(support::trim_unicode(payload.organization_id));
  if (id.empty()) return error::fail(AppError::other("organizationId 不能为空"));
  // A copy of the stored list, so `chosen` stays valid while the save below changes the live
  // settings.
  const auto stored = state.snapshot().gcloud.organizations;
  const auto chosen = std::find_if(stored.begin(), stored.end(), [&id](const config::GCloudOrganizationEntry& entry) {
    return entry.organization_id == id;
  });
  // Only organisations from an earlier detection can be chosen; the ids must match exactly once
  // the input is trimmed.
  if (chosen == stored.end()) {
    return error::fail(AppError::other(fmt::format("组织 `{}` 不在已探测列表中，请先刷新 Google 账号", id)));
  }
  auto saved = state.mutate_and_persist([&chosen](config::AppSettings& settings) {
    // The three fields describe one organisation and are written in the same change, so readers do
    // not see the id of one with the name of another.
    settings.gcloud.organization_id = chosen->organization_id;
    settings.gcloud.organization_display_name = chosen->display_name;
    settings.gcloud.organization_directory_customer_id = chosen->directory_customer_id;
  });
  // Here a failed save is the command's error, unlike in the account detection, and nothing is
  // announced.
  if (!saved) return error::fail(std::move(saved.error()));

  SetActiveGeeOrganizationResult result;
  result.organization = organization_entry_to_summary(*chosen);
  // Read again after the save, so the answer lists what is stored now, which may differ from the
  // copy taken above.
  const auto now_stored = state.snapshot().gcloud.organizations;
  std::transform(now_stored.begin(), now_stored.end(), std::back_inserter(result.organizations),
                 organization_entry_to_summary);
  // With no organisations stored, creating projects is allowed; otherwise the chosen
  // organisation's own flag decides.
  result.can_create_projects = result.organizations.empty() || result.organization->can_create_projects;
  // Sent only after the save succeeded, so listeners do not hear of a switch that was not stored.
  // A failed send is logged and the command still succeeds, because the switch itself is done.
  if (auto emitted = app.emit(kActiveOrganizationChangedEvent, support::dump_compact(support::to_json(result)));
      !emitted) {
    logs::warn(kAccountLogTarget, "推送 gee-active-organization-changed 失败: {}", emitted.error().message);
  }
  return result;
}

error::Result<GeeLogoutResult> logout_gee_account_cmd(const shell::AppHandle& app) {
  // Capturing `app` by reference works because the call waits for the job's result before it
  // returns.
  return support::run_blocking_job("Google 退出任务异常终止", [&app]() -> error::Result<GeeLogoutResult> {
    auto state = managed_settings(app);
    // Missing settings end the job before any part of the sign-out begins.
    if (!state) return error::fail(std::move(state.error()));
    return logout_gee_account(**state);
  });
}

error::Result<GeeReloginStart> relogin_gee_account_cmd(const shell::AppHandle& app) {
  return support::run_blocking_job("Google 重新登录任务异常终止", [&app]() -> error::Result<GeeReloginStart> {
    auto state = managed_settings(app);
    if (!state) return error::fail(std::move(state.error()));
    // Unlike the sign-out, the relogin also needs the app handle itself.
    return start_gee_relogin(app, **state);
  });
}

error::Result<GeeProjectsDetectResult> detect_gee_projects_cmd() {
  return support::run_blocking_job("GEE 项目探测任务异常终止", [] { return detect_gee_projects(); });
}

error::Result<DetectGeeTasksResult> detect_gee_tasks_cmd(const db::DbState& database, DetectGeeTasksPayload payload) {
  auto result = support::run_blocking_job("EE 任务探测任务异常终止",
                                          [payload = std::move(payload)] { return detect_gee_tasks(payload); });
  // A failed listing returns here, before the stored tasks are touched.
  if (!result) return result;
  // The connection is taken only after the listing has finished, so it is not held while the
  // detection runs.
  const auto stored =
      database.with_conn([&result](db::Connection& conn) { return db::gee::upsert_from_detect(conn, *result); });
  // Receives the outcome of the store, success or error, and notes it in the result; the live
  // listing is returned in both cases.
  apply_persist_stats(*result, stored);
  return result;
}

error::Result<DetectGeeTasksResult> list_cached_gee_tasks_cmd(const db::DbState& database,
                                                              ListCachedGeeTasksPayload payload) {
  // Runs directly on the calling thread and not on the worker pool, as it only reads the local
  // database.
  return database.with_conn([&payload](db::Connection& conn) { return list_cached_gee_tasks(conn, payload); });
}

error::Result<GeeBillingAccountsDetectResult> detect_billing_accounts_cmd(DetectBillingAccountsPayload payload) {
  // Only the account is moved into the job, which then owns it and does not depend on the payload.
  return support::run_blocking_job("结算账号探测任务异常终止",
                                   [account = std::move(payload.account)] { return detect_billing_accounts(account); });
}

error::Result<DetectGeeProjectMembersResult> detect_gee_project_members_cmd(DetectGeeProjectMembersPayload payload) {
  return support::run_blocking_job("项目成员探测任务异常终止",
                                   [payload = std::move(payload)] { return detect_gee_project_members(payload); });
}

error::Result<executor::StartCliTaskResponse> create_gee_project_cmd(const shell::AppHandle& app,
                                                                     const executor::TaskRegistry& registry,
                                                                     config::GlobalConfigState& config,
                                                                     CreateGeeProjectPayload payload) {
  // No worker job is needed around this call: it answers with the start response, and the creation
  // goes on as a task.
  return add_projects::start_create_gee_project(app, std::move(payload), registry, config);
}

error::Result<CheckGeeRegistrationResult> check_gee_project_registration_cmd(CheckGeeRegistrationPayload payload) {
  // The job owns the moved project id, so it does not refer back to the payload.
  return support::run_blocking_job("EE 注册检测任务异常终止", [id = std::move(payload.project_id)] {
    return add_projects::check_gee_project_registration(id);
  });
}

error::Result<GetGeeProjectStatusResult> get_gee_project_status_cmd(GetGeeProjectStatusPayload payload) {
  return support::run_blocking_job("项目状态查询任务异常终止", [id = std::move(payload.project_id)] {
    return add_projects::get_gee_project_status(id);
  });
}

error::Result<executor::StartCliTaskResponse> delete_gee_project_cmd(const shell::AppHandle& app,
                                                                     const executor::TaskRegistry& registry,
                                                                     DeleteGeeProjectPayload payload) {
  // Like the creation, this answers with the task's start response, so a success here does not yet
  // mean that the project is gone.
  return delete_project::start_delete_gee_project(app, payload, registry);
}

}  // namespace tessellar::gee
