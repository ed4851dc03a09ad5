/*
 * Reads a created project back from Google to confirm its setup, and finds out whether it is
 * registered for Earth Engine. self_check is strict and turns the first mismatch into an error.
 * fetch_ee_registration is lenient about refused reads: it ends with the unspecified state and the
 * registration page's address, so the caller can send the user there. Both go through the small
 * get helper, where just the Earth Engine read names the project as its quota project.
 */
#include "services/dashboard/gee/projects/project_registration.hpp"

#include <array>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logs/logger.hpp"
#include "services/dashboard/gee/google/google_json_sender.hpp"
#include "services/dashboard/gee/google/google_reply.hpp"
#include "support/endpoints.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"

namespace tessellar::gee::add_projects {
namespace {

using support::HttpMethod;
using support::Json;

constexpr std::array<std::string_view, 3> kRegisteredStates{"REGISTERED_NOT_COMMERCIALLY", "REGISTERED_COMMERCIALLY",
                                                            "REGISTERED"};
constexpr int kConfigAttempts = 6;
constexpr std::string_view kBillingPrefix = "billingAccounts/";

// Gives an empty text for a missing or non-text member, so the comparisons in self_check fail on
// it instead of needing a case of their own.
std::string text_member(const Json& body, std::string_view key) {
  const auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

error::Result<GoogleJsonReply> get(support::HttpClient& client, const std::string& url, const std::string& token,
                                   const std::optional<std::string>& quota_project = std::nullopt) {
  return send_json_with_quota(client, HttpMethod::Get, url, token, std::nullopt, quota_project);
}

// Confirms that billing is enabled and, when an account is expected, that it is the linked one.
error::Result<void> check_billing(support::HttpClient& client, const std::string& access_token,
                                  const std::string& project_id, const std::optional<std::string>& expected) {
  auto reply = get(client, fmt::format("{}/projects/{}/billingInfo", cloud_billing_v1_url(), project_id), access_token);
  if (!reply) return error::fail(std::move(reply.error()));
  if (!is_success_status(reply->status)) return gcloud_failure(http_failure_text("自检：读取账单信息失败", *reply));
  const auto enabled = reply->body.find("billingEnabled");
  // Anything but the boolean true is refused, a missing member included.
  if (enabled == reply->body.end() || !enabled->is_boolean() || !enabled->get<bool>()) {
    return gcloud_failure("自检：billingEnabled 不为 true");
  }
  if (!expected) return {};
  const std::string name = text_member(reply->body, "billingAccountName");
  // The expected id comes without the prefix, so "billingAccounts/ABC" is cut to "ABC" before
  // comparing. A name without the prefix becomes empty and does not match an expected id that has
  // text.
  const std::string actual = name.starts_with(kBillingPrefix) ? name.substr(kBillingPrefix.size()) : std::string();
  if (!support::equals_ignore_ascii_case(*expected, actual)) {
    return gcloud_failure(fmt::format("自检：结算账号不匹配 expect={} actual={}", *expected, actual));
  }
  return {};
}

}  // namespace

std::string registration_page_url(std::string_view project_id) {
  return fmt::format("{}/register?project={}", support::endpoints().earth_engine_code_editor, project_id);
}

// Compares the whole state, so "registered " passes after trimming and upper-casing, while
// "NOT_REGISTERED" does not, although it contains a registered name.
bool is_ee_registered(std::string_view state) {
  std::string upper(support::trim_unicode(state));
  // Changes ASCII letters alone, independent of the locale.
  for (auto& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return std::find(kRegisteredStates.begin(), kRegisteredStates.end(), upper) != kRegisteredStates.end();
}

std::string registration_state_of(const Json& config) {
  const auto found = config.find("registrationState");
  return found != config.end() && found->is_string() ? found->get<std::string>()
                                                     : std::string(kUnspecifiedRegistration);
}

std::string ee_config_url(std::string_view project_id) {
  return fmt::format("{}/projects/{}/config", earth_engine_v1_url(), project_id);
}

// Goes from the project to its billing and then to its services, one request each, and stops at
// the first problem. An empty service list adds no request.
error::Result<void> self_check(support::HttpClient& client, const std::string& access_token,
                               const std::string& project_id, const std::optional<std::string>& billing_account_id,
                               bool billing_linked, const std::vector<std::string>& services) {
  auto project = get(client, fmt::format("{}/projects/{}", crm_v3_url(), project_id), access_token);
  if (!project) return error::fail(std::move(project.error()));
  if (!is_success_status(project->status)) return gcloud_failure(http_failure_text("自检：读取项目失败", *project));
  // Compared with its case intact, unlike the state tests of the deletion; a missing state is
  // refused and shows as empty in the message.
  if (const auto state = text_member(project->body, "state"); state != "ACTIVE") {
    return gcloud_failure(fmt::format("自检：项目未处于 ACTIVE（当前 {}）", state));
  }
  // Billing that was not linked in this run is left unchecked, so a project without billing can
  // pass.
  if (billing_linked) {
    if (auto billing = check_billing(client, access_token, project_id, billing_account_id); !billing) return billing;
  }
  for (const auto& service : services) {
    auto reply = get(client, fmt::format("{}/projects/{}/services/{}", service_usage_v1_url(), project_id, service),
                     access_token);
    if (!reply) return error::fail(std::move(reply.error()));
    if (!is_success_status(reply->status)) {
      return gcloud_failure(http_failure_text(fmt::format("自检：读取服务 `{}` 失败", service), *reply));
    }
    if (const auto state = text_member(reply->body, "state"); state != "ENABLED") {
      return gcloud_failure(fmt::format("自检：API `{}` 状态为 {}，期望 ENABLED", service, state));
    }
  }
  return {};
}

// Makes up to six attempts. A request that brings no reply at all ends in an error at once; a
// reply outside 2xx is retried and, after the last attempt, gives the fallback.
error::Result<EeRegistration> fetch_ee_registration(support::HttpClient& client, const std::string& access_token,
                                                    const std::string& project_id) {
  // Filled with the fallback first, so the return after the loop needs no further work and a
  // successful read replaces the state alone.
  EeRegistration registration{std::string(kUnspecifiedRegistration), registration_page_url(project_id)};
  const std::string url = ee_config_url(project_id);
  std::string last_failure;
  for (int attempt = 1; attempt <= kConfigAttempts; ++attempt) {
    auto reply = get(client, url, access_token, project_id);
    if (!reply) return error::fail(std::move(reply.error()));
    if (is_success_status(reply->status)) {
      registration.state = registration_state_of(reply->body);
      return registration;
    }
    last_failure = fmt::format("HTTP {}: {}", http_status_text(reply->status),
                               google_error_message(reply->body).value_or("unknown"));
    logs::warn(kLogTarget, "读取 EE ProjectConfig 第 {} 次失败: {}", attempt, last_failure);
    // No pause after the last attempt: six attempts make five pauses.
    if (attempt < kConfigAttempts) std::this_thread::sleep_for(support::timings().ee_config_retry_pause);
  }
  logs::warn(kLogTarget, "读取 EE ProjectConfig 最终失败: {}，要求手动注册", last_failure);
  return registration;
}

}  // namespace tessellar::gee::add_projects
