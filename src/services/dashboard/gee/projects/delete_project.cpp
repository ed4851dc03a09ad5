/*
 * Deletes a Cloud project in a background task and reports the outcome as events.
 * start_delete_gee_project validates the id and queues run_delete_gee_project_task, which runs
 * delete_gee_project_with_progress as a blocking job. That function signs in once, reads the
 * project, tests its label and state, sends the DELETE, polls, and reads the project a last time;
 * a failing step returns its error and ends the run. The steps share one session, and so one
 * client and access token. Back in the task, the settings are adjusted before the finished event
 * goes out, because that event carries the flag telling whether they were cleared.
 */
#include "services/dashboard/gee/projects/delete_project.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/global_config_state.hpp"
#include "logs/logger.hpp"
#include "services/dashboard/gee/google/google_auth.hpp"
#include "services/dashboard/gee/google/google_json_sender.hpp"
#include "services/dashboard/gee/google/google_reply.hpp"
#include "services/dashboard/gee/google/google_session.hpp"
#include "services/dashboard/gee/projects/ee_registration_poll.hpp"
#include "services/dashboard/gee/projects/project_rules.hpp"
#include "services/dashboard/gee/projects/project_task_finish.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "support/worker_pool.hpp"
#include "toolchain/toolchain_paths.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::gee::DeleteGeeProjectPayload, field("projectId", &R::project_id));

// The quoted names are the JSON keys and stand apart from the C++ member names, so changing one
// changes what readers of the JSON see.
TESSELLAR_JSON_RECORD(tessellar::gee::DeleteGeeProjectResult, field("projectId", &R::project_id),
                      field("lifecycleState", &R::lifecycle_state),
                      field("clearedLocalCurrentProject", &R::cleared_local_current_project),
                      field("alreadyPendingDeletion", &R::already_pending_deletion));

namespace tessellar::gee::delete_project {
namespace {

using support::HttpMethod;
using support::Json;

constexpr std::string_view kDeleteRequested = "DELETE_REQUESTED";
// Not a state read from Google: this code reports it when the project cannot be seen.
constexpr std::string_view kNotFound = "NOT_FOUND";

// Ignores ASCII case, so "delete_requested" counts as well; an empty state does not.
bool is_delete_requested(std::string_view state) { return support::equals_ignore_ascii_case(state, kDeleteRequested); }

std::string project_url(const std::string& project_id) {
  // The id goes into the path without escaping, so it must have passed validate_project_id first.
  return fmt::format("{}/projects/{}", add_projects::crm_v3_url(), project_id);
}

// A bearer request without a body and without retries.
error::Result<GoogleJsonReply> send_json(GoogleSession& session, HttpMethod method, const std::string& url) {
  return send_google_json_once(session.client,
                               google_json_request(method, url, session.access_token, std::nullopt, std::nullopt));
}

// The project's body, or none when Google does not show it (403 or 404).
error::Result<std::optional<Json>> get_project(GoogleSession& session, const std::string& project_id) {
  auto reply = send_json(session, HttpMethod::Get, project_url(project_id));
  if (!reply) return error::fail(std::move(reply.error()));
  // Tested before the general status check, which would turn both into failures. The result has
  // two layers: an error means the read failed, an empty optional means the project is not
  // visible, which the callers take as deleted.
  if (reply->status == 403 || reply->status == 404) return std::optional<Json>();
  if (!is_success_status(reply->status)) return gcloud_failure(add_projects::http_failure_text("读取项目失败", *reply));
  return std::optional(std::move(reply->body));
}

// Sends the DELETE and tells whether Google accepted it, not whether the project has reached its
// final state; poll_until_deleted settles that.
error::Result<void> request_delete_project(GoogleSession& session, const std::string& project_id) {
  auto reply = send_json(session, HttpMethod::Delete, project_url(project_id));
  if (!reply) return error::fail(std::move(reply.error()));
  // A project that vanished after the first read is already where the caller wants it, so this
  // counts as success. A 403 is a failure here, unlike in get_project.
  if (reply->status == 404) return {};
  if (!is_success_status(reply->status)) return gcloud_failure(add_projects::http_failure_text("删除项目失败", *reply));
  // The state in the reply is merely logged; the wait that follows reads the project again
  // whatever it says.
  if (is_delete_requested(lifecycle_state(reply->body))) {
    logs::info(kLogTarget, "DELETE 响应已表明 DELETE_REQUESTED project_id={}", project_id);
  }
  return {};
}

// Reads the project until it is pending deletion or no longer visible, and returns which of the
// two it was. A failed read ends the wait at once.
error::Result<std::string> poll_until_deleted(GoogleSession& session, const std::string& project_id,
                                              DeleteReporter& reporter) {
  const auto started = std::chrono::steady_clock::now();
  const auto limit = support::timings().project_delete_wait_limit;
  for (;;) {
    // The bar creeps by 0.004 a round and stops at 0.879, below the 0.92 of the verification step.
    // With a highest fraction of 0.30 the round reports 0.304; with 0.878 the sum is 0.882 and is
    // cut to 0.879.
    reporter.progress("正在等待 Google Cloud 确认删除…",
                      std::min(std::max(reporter.highest_fraction(), 0.30) + 0.004, 0.879));
    auto project = get_project(session, project_id);
    if (!project) return error::fail(std::move(project.error()));
    if (!*project) return std::string(kNotFound);
    const auto state = lifecycle_state(**project);
    if (is_delete_requested(state)) return std::string(kDeleteRequested);
    logs::write(logs::Level::Debug, kLogTarget, fmt::format("轮询删除状态 project_id={} state={}", project_id, state));
    // The limit is tested after the read, so even a zero limit allows one read, and a confirmation
    // seen in a late read still counts.
    if (std::chrono::steady_clock::now() - started > limit) {
      return gcloud_failure(fmt::format("等待项目进入删除状态超时（{}s）；请稍后在 Google Cloud 控制台确认 projects/{}",
                                        std::chrono::duration_cast<std::chrono::seconds>(limit).count(), project_id));
    }
    std::this_thread::sleep_for(support::timings().google_operation_poll);
  }
}

// Repeats the read after the polling has ended and accepts the same two outcomes. A project that
// now reads "ACTIVE" fails the whole deletion here.
error::Result<void> self_check_deleted(GoogleSession& session, const std::string& project_id) {
  auto project = get_project(session, project_id);
  if (!project) return error::fail(std::move(project.error()));
  if (!*project) return {};
  const auto state = lifecycle_state(**project);
  if (is_delete_requested(state)) return {};
  return gcloud_failure(
      fmt::format("自检失败：项目 `{}` 仍为 `{}`，期望 DELETE_REQUESTED 或不可见", project_id, state));
}

// Builds the success result. The cleared-settings flag starts as false because the deletion steps
// do not touch the settings; the task fills it in afterwards.
DeleteGeeProjectResult settled(std::string project_id, std::string_view state, bool already_pending) {
  return {std::move(project_id), std::string(state), false, already_pending};
}

// Empties the settings' current project when it names the deleted one; the settings are saved
// either way, and a failed save is only logged.
bool clear_current_project(config::GlobalConfigState& config, const std::string& project_id) {
  bool matched = false;
  auto saved = config.mutate_and_persist([&](config::AppSettings& settings) {
    // The stored text is trimmed but compared with its case intact: " my-project " matches
    // "my-project", while "My-Project" does not.
    matched = support::trim_unicode(settings.gcloud.current_project) == project_id;
    if (matched) settings.gcloud.current_project.clear();
  });
  if (!saved) {
    logs::warn(kLogTarget, "清理 settings.json current_project 失败: {}", error::display_text(saved.error()));
    // A failed save reports false even after a match, so the result does not announce a change
    // that was not stored.
    return false;
  }
  return matched;
}

// Turns the deletion's result into events. After the started event, both outcomes send a lifecycle
// event and then the finished event: a failure carries the message in both, a success carries the
// result in the second.
void run_delete_gee_project_task(const shell::AppHandle& app, const executor::EventEmitter& emit,
                                 const std::string& task_id, const std::string& project_id) {
  executor::emit_lifecycle(emit, task_id, executor::task_status::started, std::nullopt,
                           fmt::format("删除 GCP 项目 {}", project_id));
  auto deleted = support::run_blocking_job("删除 GEE 项目任务异常终止", [&] {
    DeleteReporter reporter(emit, task_id, "delete", kLogTarget);
    reporter.progress("queuing", 0.02);
    return delete_gee_project_with_progress(reporter, project_id);
  });
  if (!deleted) {
    const std::string message = error::display_text(deleted.error());
    logs::error(kLogTarget, "删除 GEE 项目失败 task_id={}: {}", task_id, message);
    executor::emit_lifecycle(emit, task_id, executor::task_status::failed, std::nullopt, message);
    emit_project_task_finished<DeleteGeeProjectResult>(emit, kDeleteFinishedEvent, task_id,
                                                       executor::task_status::failed, std::nullopt, message);
    return;
  }
  // Must run before the result is moved into the finished event below. When no settings state is
  // registered, the flag keeps its false.
  if (auto* config = app.try_state<config::GlobalConfigState>(); config != nullptr) {
    deleted->cleared_local_current_project = clear_current_project(*config, deleted->project_id);
  }
  executor::emit_progress(emit, task_id, "deleteDone", 1.0);
  executor::emit_lifecycle(emit, task_id, executor::task_status::finished, 0, std::nullopt);
  emit_project_task_finished<DeleteGeeProjectResult>(
      emit, kDeleteFinishedEvent, task_id, executor::task_status::finished, std::move(*deleted), std::nullopt);
}

}  // namespace

error::Result<std::string> validate_project_id(std::string_view project_id) {
  std::string id(support::trim_unicode(project_id));
  const auto fault = project_id_fault(id);
  if (!fault) return id;
  // The message quotes the id as it came in, surrounding spaces included, while success returns
  // the trimmed copy.
  return gcloud_failure(
      fmt::format("无效的 projectId `{}`：{}", project_id, project_id_rule_text(*fault, "不能以连字符结尾")));
}

std::string lifecycle_state(const Json& project) {
  if (!project.is_object()) return {};
  auto found = project.find("state");
  // The older key is consulted when "state" is absent. A "state" that is present but not a text
  // gives an empty result without looking at "lifecycleState".
  if (found == project.end()) found = project.find("lifecycleState");
  if (found == project.end() || !found->is_string()) return {};
  return std::string(support::trim_unicode(found->get<std::string>()));
}

error::Result<void> ensure_created_by_tessellar(const Json& project, const std::string& project_id) {
  // A body that is not an object is treated like one without labels and ends in the refusal below.
  const auto labels = project.is_object() ? project.find("labels") : project.end();
  if (labels != project.end() && labels->is_object()) {
    for (const auto& [key, value] : labels->items()) {
      // The key alone decides and the value is ignored. Project creation writes
      // "tessellar-purpose", which passes.
      if (key.starts_with("tessellar-")) return {};
    }
  }
  return gcloud_failure(
      fmt::format("项目 `{}` 不是由 Tessellar 创建的（缺少 tessellar-* labels），拒绝删除", project_id));
}

error::Result<DeleteGeeProjectResult> delete_gee_project_with_progress(DeleteReporter& reporter,
                                                                       const std::string& project_id) {
  reporter.progress("validatingProjectId", 0.05);
  auto id = validate_project_id(project_id);
  if (!id) return error::fail(std::move(id.error()));

  reporter.progress("readingAdc", 0.08);
  auto credentials = load_adc_credentials(toolchain::tessellar_data_dir());
  if (!credentials) return error::fail(std::move(credentials.error()));

  reporter.progress("exchangingToken", 0.10);
  auto session = open_google_session(*credentials, support::timings().google_request_timeout);
  if (!session) return error::fail(std::move(session.error()));
  reporter.log("ADC 身份对齐完成，已获取 access token");
  logs::info(kLogTarget, "开始删除项目 project_id={}", *id);

  reporter.progress("checkingProjectState", 0.15);
  auto project = get_project(*session, *id);
  if (!project) return error::fail(std::move(project.error()));
  // Without a body neither label nor state can be tested, so this ends as success, with
  // already_pending set because this run sent no DELETE.
  if (!*project) {
    reporter.log(fmt::format("项目 {} 已不存在或无权查看，视为删除完成", *id));
    reporter.progress("deleteDone", 1.0);
    return settled(std::move(*id), kNotFound, true);
  }
  // Comes before the pending test, so a project without the label is refused even when its
  // deletion has already been requested.
  if (auto labelled = ensure_created_by_tessellar(**project, *id); !labelled) {
    return error::fail(std::move(labelled.error()));
  }
  const auto state = lifecycle_state(**project);
  if (is_delete_requested(state)) {
    reporter.log(fmt::format("项目 {} 已处于 DELETE_REQUESTED，跳过重复删除", *id));
    reporter.progress("deleteDone", 1.0);
    return settled(std::move(*id), kDeleteRequested, true);
  }
  // An empty state passes and leaves the decision to the DELETE request; another state than ACTIVE
  // is refused before anything is sent.
  if (!state.empty() && !support::equals_ignore_ascii_case(state, "ACTIVE")) {
    return gcloud_failure(fmt::format("项目 `{}` 当前状态为 `{}`，无法删除（仅支持 ACTIVE）", *id, state));
  }

  reporter.progress("submittingDelete", 0.25);
  if (auto requested = request_delete_project(*session, *id); !requested) {
    return error::fail(std::move(requested.error()));
  }
  reporter.log(fmt::format("已提交删除请求 project_id={}", *id));

  reporter.progress("waitingDeleteState", 0.30);
  auto final_state = poll_until_deleted(*session, *id, reporter);
  if (!final_state) return error::fail(std::move(final_state.error()));

  reporter.progress("verifyDeleteResult", 0.92);
  if (auto verified = self_check_deleted(*session, *id); !verified) return error::fail(std::move(verified.error()));

  logs::info(kLogTarget, "项目删除成功 project_id={} state={}", *id, *final_state);
  reporter.progress("deleteDone", 1.0);
  return settled(std::move(*id), *final_state, false);
}

error::Result<executor::StartCliTaskResponse> start_delete_gee_project(const shell::AppHandle& app,
                                                                       const DeleteGeeProjectPayload& payload,
                                                                       const executor::TaskRegistry& registry) {
  // Checked before queuing so that a bad id comes back to the caller directly instead of through
  // task events. The trimmed id is used from here on, for the task id, the poll lookup and the
  // deletion.
  auto project_id = validate_project_id(payload.project_id);
  if (!project_id) return error::fail(std::move(project_id.error()));
  std::string task_id = fmt::format("delete-gee-project-{}", *project_id);
  // cancel raises the poll's flag and returns without waiting for the poll to end. The registry
  // compares ids exactly, so the trimmed form matters.
  if (const auto* polls = app.try_state<EeRegistrationPollRegistry>(); polls != nullptr && polls->cancel(*project_id)) {
    logs::info(kLogTarget, "已取消 EE 注册后台轮询 project_id={}", *project_id);
  }
  logs::info(kLogTarget, "排队删除 GEE 项目 task_id={} project_id={}", task_id, *project_id);
  return executor::start_background_task(registry, std::move(task_id), executor::app_event_emitter(app),
                                         [&app, id = std::move(*project_id)](executor::StartedTask task) {
                                           run_delete_gee_project_task(app, task.emit, task.task_id, id);
                                         });
}

}  // namespace tessellar::gee::delete_project
