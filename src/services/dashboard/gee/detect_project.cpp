/*
 * Builds the list of Cloud projects visible to the stored credentials by following a paged listing
 * and turning each JSON project into a summary. Credentials, HTTP client and access token are
 * obtained in that order before the first request, and a failure at any step ends the call. A
 * failure on a later page also discards what earlier pages gave, so the caller gets the finished
 * listing or an error, not a partial list. The record declarations tie the JSON keys to the struct
 * fields.
 */
#include "services/dashboard/gee/detect_project.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logs/logger.hpp"
#include "services/dashboard/gee/gcloud_failure.hpp"
#include "services/dashboard/gee/google/google_auth.hpp"
#include "services/dashboard/gee/google/google_reply.hpp"
#include "support/endpoints.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "toolchain/toolchain_paths.hpp"

TESSELLAR_JSON_RECORD(tessellar::gee::GeeProjectSummary, field("projectId", &R::project_id), field("name", &R::name),
                      field("projectNumber", &R::project_number), field("lifecycleState", &R::lifecycle_state),
                      field("createTime", &R::create_time), field("labels", &R::labels),
                      field("earthEngineEnabled", &R::earth_engine_enabled),
                      field("createdByTessellar", &R::created_by_tessellar));

TESSELLAR_JSON_RECORD(tessellar::gee::GeeProjectsDetectResult, field("account", &R::account),
                      field("projects", &R::projects));

namespace tessellar::gee {
namespace {

constexpr std::string_view kDetectProjectLog = "tessellar_lib::services::dashboard::gee::detect_project";
// A listing that keeps naming a next page (a looping token) ends here.
constexpr int kProjectPageBudget = 50;

// Kept: text values, trimmed (an empty text stays); left out: blank and non-text values.
std::map<std::string, std::string> cleaned_labels(const support::Json& labels) {
  std::map<std::string, std::string> kept;
  // A labels value that is not an object gives an empty map, not an error.
  if (!labels.is_object()) return kept;
  for (const auto& [key, value] : labels.items()) {
    if (!value.is_string()) continue;
    const auto& text = value.get_ref<const std::string&>();
    const auto trimmed = support::trim_unicode(text);
    // An empty text stays because it was empty before trimming; "  " becomes empty only by
    // trimming and is left out, and " a " is kept as "a".
    if (trimmed.empty() && !text.empty()) continue;
    kept.emplace(key, std::string(trimmed));
  }
  return kept;
}

// The fallback key is read only when the first gives no text, so a project with both name and
// displayName keeps name.
std::optional<std::string> first_text(const support::Json& project, std::string_view key, std::string_view fallback) {
  if (auto text = trimmed_text(project, key)) return text;
  return trimmed_text(project, fallback);
}

}  // namespace

std::optional<GeeProjectSummary> project_summary(const support::Json& project) {
  auto project_id = trimmed_text(project, "projectId");
  if (!project_id) return std::nullopt;
  GeeProjectSummary summary;
  summary.project_id = std::move(*project_id);
  const auto raw_labels = project.find("labels");
  if (raw_labels != project.end()) summary.labels = cleaned_labels(*raw_labels);
  // This looks at the cleaned labels, so a "tessellar-" key whose value was left out does not
  // count.
  for (const auto& [key, value] : summary.labels) {
    if (key.starts_with("tessellar-")) summary.created_by_tessellar = true;
  }
  summary.name = first_text(project, "name", "displayName");
  summary.project_number = trimmed_text(project, "projectNumber");
  summary.lifecycle_state = first_text(project, "lifecycleState", "state");
  summary.create_time = trimmed_text(project, "createTime");
  // The raw labels are checked here, not the cleaned ones, so the key alone decides:
  // {"earth-engine": 1} sets the flag although its value is missing from summary.labels.
  if (raw_labels != project.end() && raw_labels->is_object() &&
      (raw_labels->contains("earth-engine") || raw_labels->contains("earth_engine"))) {
    summary.earth_engine_enabled = true;
  }
  return summary;
}

error::Result<GeeProjectsDetectResult> detect_gee_projects() {
  auto credentials = load_adc_credentials(toolchain::tessellar_data_dir());
  if (!credentials) return error::fail(std::move(credentials.error()));
  GeeProjectsDetectResult result;
  // An account that is blank or fails the check is left unset and the listing still goes on.
  if (auto account = support::non_blank_trimmed(credentials->account.value_or(""));
      account && is_valid_google_account(*account)) {
    result.account = std::move(account);
  }
  auto client = http_client_with_timeout(support::timings().google_request_timeout);
  if (!client) return error::fail(std::move(client.error()));
  // One token serves every page of this call.
  auto token = get_access_token_for_adc(*credentials);
  if (!token) return error::fail(std::move(token.error()));

  std::optional<std::string> page_token;
  // The first request carries no pageToken; each later one carries the token of the page before
  // it.
  for (int page = 1;; ++page) {
    support::HttpRequest request;
    request.url = support::endpoints().cloud_resource_manager + "/v1/projects";
    request.query = {{"pageSize", "200"}};
    if (page_token) request.query.emplace_back("pageToken", *page_token);
    request.bearer_token = *token;
    auto response = client->send(request);
    if (!response) return gcloud_failure(fmt::format("请求项目列表网络失败: {}", response.error()));
    // The body is parsed before the status is checked because the HTTP error below quotes Google's
    // message from it.
    auto body = support::parse_json(response->body);
    if (!body) return gcloud_failure(fmt::format("解析项目列表响应失败: {}", body.error()));
    if (!is_success_status(response->status)) {
      return gcloud_failure(fmt::format("Cloud Resource Manager 请求失败 (HTTP {}): {}",
                                        support::status_text(response->status),
                                        google_error_message(*body).value_or("unknown error")));
    }
    // A page without a projects array adds nothing, yet its nextPageToken is still followed.
    if (const auto projects = body->find("projects"); body->is_object() && projects != body->end()) {
      if (projects->is_array()) {
        for (const auto& project : *projects) {
          if (auto summary = project_summary(project)) result.projects.push_back(std::move(*summary));
        }
      }
    }
    page_token = trimmed_text(*body, "nextPageToken");
    if (!page_token) break;
    // Tested only after a further page was named, so a listing that ends exactly on page 50
    // succeeds, while a fiftieth page that names another fails.
    if (page == kProjectPageBudget) {
      return gcloud_failure(fmt::format("项目列表分页过多（>{} 页），已中止以防异常循环", kProjectPageBudget));
    }
  }

  logs::info(kDetectProjectLog, "项目探测完成 account={} count={}", support::debug_optional(result.account),
             result.projects.size());
  return result;
}

}  // namespace tessellar::gee
