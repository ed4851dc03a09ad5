/*
 * Lists a project's Earth Engine operations and turns them into task summaries with a count of
 * active ones and a polling hint. Each page goes through a fetch with retries, a status check and
 * a parse, and its operations are then normalised one by one; filtering, sorting and counting wait
 * until the paging has ended. `complete` records whether the last page was reached. Storing is
 * left to the caller, who hands the outcome to apply_persist_stats, while list_cached_gee_tasks
 * answers from the database without any request.
 */
#include "services/dashboard/gee/detect_gee_task.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logs/logger.hpp"
#include "services/dashboard/gee/gcloud_failure.hpp"
#include "services/dashboard/gee/google/google_auth.hpp"
#include "services/dashboard/gee/google/google_reply.hpp"
#include "services/dashboard/gee/projects/project_rules.hpp"
#include "support/endpoints.hpp"
#include "support/http_client.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::gee {

// The Earth Engine API's wire records, as far as the listing reads them.
struct GcpErrorStatus {
  // Optional fields keep an absent code apart from code 0, and the difference is passed on to the
  // task.
  std::optional<std::int32_t> code;
  std::optional<std::string> message;
};

struct RawOperationMetadata {
  std::optional<std::string> state;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<double> progress;
  std::optional<std::string> create_time;
  std::optional<std::string> update_time;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  std::optional<double> batch_eecu_usage_seconds;
  std::optional<std::vector<std::string>> destination_uris;
};

struct RawGeeOperation {
  std::optional<std::string> name;
  std::optional<RawOperationMetadata> metadata;
  // May be absent, in which case normalise derives it from the state.
  std::optional<bool> done;
  std::optional<GcpErrorStatus> error;
};

struct GeeOperationsResponse {
  std::optional<std::vector<RawGeeOperation>> operations;
  std::optional<std::string> next_page_token;
};

}  // namespace tessellar::gee

TESSELLAR_JSON_LOCAL_ARRAY_RECORD(tessellar::gee::GcpErrorStatus, field("code", &R::code),
                                  field("message", &R::message));

TESSELLAR_JSON_LOCAL_ARRAY_RECORD(tessellar::gee::RawOperationMetadata, field("state", &R::state),
                                  field("description", &R::description), field("type", &R::type),
                                  field("progress", &R::progress), field("createTime", &R::create_time),
                                  field("updateTime", &R::update_time), field("startTime", &R::start_time),
                                  field("endTime", &R::end_time),
                                  field("batchEecuUsageSeconds", &R::batch_eecu_usage_seconds),
                                  field("destinationUris", &R::destination_uris));

TESSELLAR_JSON_LOCAL_ARRAY_RECORD(tessellar::gee::RawGeeOperation, field("name", &R::name),
                                  field("metadata", &R::metadata), field("done", &R::done), field("error", &R::error));

TESSELLAR_JSON_LOCAL_ARRAY_RECORD(tessellar::gee::GeeOperationsResponse, field("operations", &R::operations),
                                  field("nextPageToken", &R::next_page_token));

namespace tessellar::gee {
namespace {

using error::AppError;

constexpr std::string_view kDetectGeeTaskLog = "detect_gee_task";
// Counts the first try as well, so a request is repeated three times at most.
constexpr int kAttempts = 4;
constexpr std::uint64_t kPollHintMs = 5000;

// Caps instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0.
std::uint32_t saturated(std::uint64_t count) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX));
}

// Returns the text as it came, with its surrounding space; only the test for blankness trims. This
// differs from non_blank_trimmed, which is used where the trimmed text is wanted.
std::optional<std::string> unless_blank(const std::optional<std::string>& text) {
  if (!text || support::trim_unicode(*text).empty()) return std::nullopt;
  return text;
}

std::string_view scope_log_name(GeeTaskListScope scope) { return scope == GeeTaskListScope::Active ? "Active" : "All"; }

// The states in which a task can no longer change; stands in for a missing `done` flag.
bool is_terminal(GeeTaskState state) {
  return state == GeeTaskState::Succeeded || state == GeeTaskState::Failed || state == GeeTaskState::Cancelled;
}

std::uint32_t count_active(const std::vector<GeeTaskSummary>& tasks) {
  return saturated(static_cast<std::uint64_t>(
      std::count_if(tasks.begin(), tasks.end(), [](const GeeTaskSummary& task) { return is_active(task.state); })));
}

// Makes a summary from one raw operation. Only a missing or blank name makes it fail, since the
// task could not be identified without one; the operation is then logged and left out, and the
// rest of the page is kept.
std::optional<GeeTaskSummary> normalise(RawGeeOperation operation) {
  const std::string name(support::trim_unicode(operation.name.value_or("")));
  if (name.empty()) {
    logs::warn(kDetectGeeTaskLog, "跳过无法解析的 operation: {}", "缺少 name");
    return std::nullopt;
  }
  GeeTaskSummary task;
  // The id is the last path segment: "projects/p/operations/AB" gives "AB". A name without a slash
  // is its own id, and so is one that ends in a slash, as its last segment would be empty.
  const auto slash = name.rfind('/');
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  task.operation_id = last.empty() ? name : last;
  task.name = name;

  RawOperationMetadata metadata = operation.metadata.value_or(RawOperationMetadata{});
  // The raw text is kept beside the parsed state, so a state the parser does not know can still be
  // shown. A missing or blank one reads "UNKNOWN".
  task.state_raw = support::non_blank_trimmed(metadata.state.value_or("")).value_or("UNKNOWN");
  task.state = parse_gee_task_state(task.state_raw);
  // The service's own flag wins; the state is consulted only when the flag is absent.
  task.done = operation.done.value_or(is_terminal(task.state));
  // A finite value is limited to 0..1, so 1.2 becomes 1.0. A missing or non-finite one is filled
  // in from the state: 1.0 for success, and for failed or cancelled tasks 1.0 if done, else 0.0.
  // Other states keep the summary's default.
  if (metadata.progress && std::isfinite(*metadata.progress)) {
    task.progress = std::clamp(*metadata.progress, 0.0, 1.0);
  } else if (task.state == GeeTaskState::Succeeded) {
    task.progress = 1.0;
  } else if (task.state == GeeTaskState::Failed || task.state == GeeTaskState::Cancelled) {
    task.progress = task.done ? 1.0 : 0.0;
  }
  task.description = unless_blank(metadata.description);
  task.task_type = unless_blank(metadata.type);
  task.create_time = std::move(metadata.create_time);
  task.update_time = std::move(metadata.update_time);
  task.start_time = std::move(metadata.start_time);
  task.end_time = std::move(metadata.end_time);
  task.batch_eecu_usage_seconds = metadata.batch_eecu_usage_seconds;
  task.destination_uris = std::move(metadata.destination_uris).value_or(std::vector<std::string>{});
  if (operation.error) {
    task.error_code = operation.error->code;
    task.error_message = unless_blank(operation.error->message);
  }
  return task;
}

// Active tasks first, then by creation time descending (absent counts as the empty text); the
// service's order is kept among equals.
void order_tasks(std::vector<GeeTaskSummary>& tasks) {
  std::stable_sort(tasks.begin(), tasks.end(), [](const GeeTaskSummary& a, const GeeTaskSummary& b) {
    // Comparing the two flags first keeps the order consistent: times are compared only between
    // tasks of the same group. They are compared as text, which follows time as long as the
    // service writes them in one format.
    if (is_active(a.state) != is_active(b.state)) return is_active(a.state);
    return a.create_time.value_or("") > b.create_time.value_or("");
  });
}

bool is_retried_status(int status) { return status == 429 || (status >= 500 && status <= 599); }

// One page, with up to three repeats of a request without an answer or with a 429 or 5xx answer.
error::Result<support::HttpResponse> fetch_page(support::HttpClient& client, const support::HttpRequest& request,
                                                const std::string& address) {
  for (int attempt = 1;; ++attempt) {
    // The wait doubles with each attempt: base, twice the base, four times the base. The value
    // worked out on the fourth attempt is not used, because that attempt returns.
    const auto delay = support::timings().ee_operations_retry_base * (1 << (attempt - 1));
    auto response = client.send(request);
    if (!response) {
      const auto failure =
          error::display_text(AppError::gcloud(fmt::format("请求 {} 网络失败: {}", address, response.error())));
      if (attempt == kAttempts)
        return gcloud_failure(fmt::format("请求 EE operations 失败（已重试 {} 次）: {}", kAttempts, failure));
      logs::warn(kDetectGeeTaskLog, "EE operations 网络错误第 {} 次: {}，{}ms 后重试", attempt, failure, delay.count());
    } else if (is_retried_status(response->status) && attempt < kAttempts) {
      logs::warn(kDetectGeeTaskLog, "EE operations 第 {} 次 HTTP {}，{}ms 后重试", attempt,
                 support::status_text(response->status), delay.count());
    } else {
      return std::move(*response);
    }
    std::this_thread::sleep_for(delay);
  }
}

// Turns each status that is not a success into a message the user can act on. It runs before
// read_page, so an error body is not taken for a page of operations.
error::Result<void> judge_status(const support::HttpResponse& response) {
  const int status = response.status;
  if (is_success_status(status)) return {};
  const auto detail = google_error_message(json_or_empty_object(response.body));
  if (status == 429) return gcloud_failure("Earth Engine 接口触发频控（HTTP 429）：请降低刷新频率后重试");
  if (status == 403) {
    return gcloud_failure(fmt::format("无权列出 EE 任务（HTTP 403）: {}",
                                      detail.value_or("请确认项目已注册 Earth Engine 且账号具备权限")));
  }
  if (status == 401) {
    // The service refused this token, so it is invalidated before the error is reported. The
    // request is not repeated here; the failure goes to the caller.
    invalidate_access_token();
    return gcloud_failure("Earth Engine 鉴权失败（HTTP 401）：登录可能已过期，请重新登录 gcloud");
  }
  return gcloud_failure(
      fmt::format("列出 EE 任务失败 (HTTP {}): {}", support::status_text(status), detail.value_or("unknown error")));
}

// The accepted page, or none when its body is not JSON at all (an empty page that ends the
// listing early).
error::Result<std::optional<GeeOperationsResponse>> read_page(const std::string& body) {
  // This pass only asks whether the body is JSON. A body that is JSON but does not fit the records
  // is an error below, unlike one that is not JSON.
  if (!support::parse_json_with_spans(body, support::RepeatedKeys::Record)) return std::nullopt;
  auto page = support::read_json<GeeOperationsResponse>(body);
  if (!page) return gcloud_failure(fmt::format("解析 EE operations 响应失败: {}", page.error()));
  return std::optional(std::move(*page));
}

}  // namespace

error::Result<std::string> validate_project_id(std::string_view project_id) {
  // The trimmed id is what gets checked and returned, so callers must go on with the returned
  // value; the error text quotes the input as given.
  std::string id(support::trim_unicode(project_id));
  const auto fault = project_id_fault(id);
  if (!fault) return id;
  return gcloud_failure(
      fmt::format("无效的 projectId `{}`：{}", project_id, project_id_rule_text(*fault, "不能以 `-` 结尾")));
}

error::Result<DetectGeeTasksResult> detect_gee_tasks(const DetectGeeTasksPayload& payload) {
  // The id goes into the URL path and a header, so it is checked before credentials are loaded or
  // anything is sent.
  auto project_id = validate_project_id(payload.project_id);
  if (!project_id) return error::fail(std::move(project_id.error()));
  auto credentials = load_adc_credentials(toolchain::tessellar_data_dir());
  if (!credentials) return error::fail(std::move(credentials.error()));

  DetectGeeTasksResult result;
  result.project_id = *project_id;
  result.scope = payload.scope;
  result.account = support::non_blank_trimmed(credentials->account.value_or(""));
  auto client = http_client_with_timeout(support::timings().google_request_timeout);
  if (!client) return error::fail(std::move(client.error()));
  auto token = get_access_token_for_adc(*credentials);
  if (!token) return error::fail(std::move(token.error()));

  const std::string base = fmt::format("{}/v1/projects/{}/operations", support::endpoints().earth_engine, *project_id);
  std::optional<std::string> page_token;
  // Set to true in one place only, when a page names no next one. Stopping at a non-JSON page or
  // at the page limit leaves it false, while the tasks read so far are still returned.
  result.complete = false;
  for (int page = 1; page <= kTaskMaxPages; ++page) {
    support::HttpPairs query{{"pageSize", std::to_string(kTaskPageSize)}};
    if (page_token) query.emplace_back("pageToken", *page_token);
    auto address = support::url_with_query(base, query);
    if (!address) return gcloud_failure(fmt::format("构造 EE operations URL 失败: {}", address.error()));
    support::HttpRequest request;
    request.url = *address;
    request.bearer_token = *token;
    // The user-project header tells Google APIs which project the quota and billing of the call
    // belong to, here the listed project itself.
    request.headers = {{"x-goog-user-project", *project_id}, {"Content-Type", "application/json"}};

    auto response = fetch_page(*client, request, *address);
    if (!response) return error::fail(std::move(response.error()));
    if (auto judged = judge_status(*response); !judged) return error::fail(std::move(judged.error()));
    auto read = read_page(response->body);
    if (!read) return error::fail(std::move(read.error()));
    // Ends the paging without an error; earlier pages are kept and `complete` stays false.
    if (!*read) break;
    for (auto& operation : (*read)->operations.value_or(std::vector<RawGeeOperation>{})) {
      if (auto task = normalise(std::move(operation))) result.tasks.push_back(std::move(*task));
    }
    page_token = support::non_blank_trimmed((*read)->next_page_token.value_or(""));
    if (!page_token) {
      result.complete = true;
      break;
    }
    // The loop would end here anyway; leaving now saves the pause, which is only useful before
    // another request.
    if (page == kTaskMaxPages) break;
    std::this_thread::sleep_for(support::timings().ee_operations_page_pause);
  }

  // The query sends no state filter, so finished tasks are fetched as well and removed here.
  // `complete` therefore speaks of the whole listing, not of the active tasks alone.
  if (result.scope == GeeTaskListScope::Active) {
    std::erase_if(result.tasks, [](const GeeTaskSummary& task) { return !is_active(task.state); });
  }
  order_tasks(result.tasks);
  result.active_count = count_active(result.tasks);
  // 5000 ms while something is active, and 0 when nothing is left to poll for.
  result.recommended_poll_interval_ms = result.active_count > 0 ? kPollHintMs : 0;
  logs::info(kDetectGeeTaskLog, "EE 任务探测完成 project_id={} scope={} total={} active={} poll_ms={}",
             result.project_id, scope_log_name(result.scope), result.tasks.size(), result.active_count,
             result.recommended_poll_interval_ms);
  return result;
}

// Adds the outcome of storing to a result that is already listed. A storage failure is noted and
// logged but leaves the tasks in place, so the caller can still show them.
void apply_persist_stats(DetectGeeTasksResult& result, const error::Result<db::gee::UpsertCounts>& outcome) {
  if (outcome) {
    result.persist = {true, saturated(outcome->upserted), saturated(outcome->archived), std::nullopt};
    // The tasks were stored, so the outcome stays a success; the note only tells that an
    // active-only listing did not reach its end.
    if (!result.complete && result.scope == GeeTaskListScope::Active) {
      result.persist.message = std::string(kIncompleteListingNote);
    }
    logs::info(kDetectGeeTaskLog, "EE 任务已落盘 project_id={} upserted={} archived={}", result.project_id,
               result.persist.upserted, result.persist.archived);
    return;
  }
  const std::string message = error::display_text(outcome.error());
  result.persist = {false, 0, 0, message};
  logs::warn(kDetectGeeTaskLog, "EE 任务落盘失败 project_id={}: {}", result.project_id, message);
}

// Needs neither credentials nor network, so `account` is not filled in. The tasks keep the order
// in which the database returns them, since order_tasks is not applied here.
error::Result<DetectGeeTasksResult> list_cached_gee_tasks(db::Connection& conn,
                                                          const ListCachedGeeTasksPayload& payload) {
  auto project_id = validate_project_id(payload.project_id);
  if (!project_id) return error::fail(std::move(project_id.error()));
  auto tasks = db::gee::list_open_by_project(conn, *project_id);
  if (!tasks) return error::fail(std::move(tasks.error()));
  DetectGeeTasksResult result;
  result.project_id = std::move(*project_id);
  result.scope = GeeTaskListScope::All;
  result.tasks = std::move(*tasks);
  result.active_count = count_active(result.tasks);
  result.recommended_poll_interval_ms = result.active_count > 0 ? kPollHintMs : 0;
  // Nothing was written, so both counts are 0, and the message "cache" marks the result as read
  // from the store.
  result.persist = {true, 0, 0, std::string("cache")};
  return result;
}

}  // namespace tessellar::gee
