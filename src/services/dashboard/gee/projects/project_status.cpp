/*
 * Answers two read-only questions about a Google Cloud project over HTTP. Both entry points first
 * validate the id, then load the stored credentials and open a session from them, and only then
 * send requests. The full status reads two service states, the billing information and the Earth
 * Engine configuration one after another and returns early on the first failure, so a caller never
 * gets a half-filled result. The registration check uses a different reader and a different
 * time-out. Replies lacking an expected service or billing field are read as "UNKNOWN", false or
 * no account, not as errors.
 */
#include "services/dashboard/gee/projects/project_status.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logs/logger.hpp"
#include "services/dashboard/gee/google/google_json_sender.hpp"
#include "services/dashboard/gee/google/google_reply.hpp"
#include "services/dashboard/gee/google/google_session.hpp"
#include "services/dashboard/gee/projects/project_registration.hpp"
#include "services/dashboard/gee/projects/project_rules.hpp"
#include "support/json_record.hpp"
#include "support/timings.hpp"
#include "toolchain/toolchain_paths.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::gee::GetGeeProjectStatusPayload, field("projectId", &R::project_id));

TESSELLAR_JSON_ARRAY_RECORD(tessellar::gee::CheckGeeRegistrationPayload, field("projectId", &R::project_id));

TESSELLAR_JSON_RECORD(tessellar::gee::GeeProjectApiStatus, field("api", &R::api), field("state", &R::state),
                      field("enabled", &R::enabled));

TESSELLAR_JSON_RECORD(tessellar::gee::GetGeeProjectStatusResult, field("projectId", &R::project_id),
                      field("apis", &R::apis), field("allApisEnabled", &R::all_apis_enabled),
                      field("billingEnabled", &R::billing_enabled), field("billingAccountId", &R::billing_account_id),
                      field("isRegistered", &R::is_registered), field("registrationState", &R::registration_state),
                      field("registrationUrl", &R::registration_url));

TESSELLAR_JSON_RECORD(tessellar::gee::CheckGeeRegistrationResult, field("isRegistered", &R::is_registered),
                      field("registrationState", &R::registration_state),
                      field("registrationUrl", &R::registration_url));

namespace tessellar::gee::add_projects {
namespace {

using support::Json;

// Billing names carry this prefix before the id; billing_account_of both tests for it and cuts it
// off.
constexpr std::string_view kBillingAccountPrefix = "billingAccounts/";

// A GET without a body; `what` begins both failure texts.
error::Result<Json> read_for_status(support::HttpClient& client, const std::string& access_token,
                                    const std::string& url, std::string_view what,
                                    const std::optional<std::string>& quota_project = std::nullopt) {
  // The quota project is absent for the service and billing reads; only the Earth Engine read
  // passes one, the project being asked about.
  auto reply = send_json_with_quota(client, support::HttpMethod::Get, url, access_token, std::nullopt, quota_project);
  if (!reply) return gcloud_failure(fmt::format("{}: {}", what, error::display_text(reply.error())));
  // A reply that arrived with a status outside success is a failure too, worded from the reply
  // itself, while the line above words a request that got no usable reply.
  if (!is_success_status(reply->status)) return gcloud_failure(http_failure_text(what, *reply));
  return std::move(reply->body);
}

// Reads one service's state. Only a failed request is an error: a body with no "state", or one
// that is not a string, gives "UNKNOWN", which leaves the service not enabled.
error::Result<GeeProjectApiStatus> read_service_state(support::HttpClient& client, const std::string& access_token,
                                                      const std::string& project_id, std::string_view service) {
  auto body = read_for_status(client, access_token,
                              fmt::format("{}/projects/{}/services/{}", service_usage_v1_url(), project_id, service),
                              fmt::format("查询 API `{}` 状态失败", service));
  if (!body) return error::fail(std::move(body.error()));
  const auto state = body->find("state");
  GeeProjectApiStatus status{std::string(service),
                             state != body->end() && state->is_string() ? state->get<std::string>() : "UNKNOWN"};
  // Exact comparison, so "DISABLED", "UNKNOWN" and any state other than "ENABLED" count as not
  // enabled.
  status.enabled = status.state == "ENABLED";
  return status;
}

// Turns "billingAccounts/0123-AB" into "0123-AB". A name that is missing, not a string or without
// the prefix gives no id, which the status reports as an absent account instead of failing.
std::optional<std::string> billing_account_of(const Json& billing) {
  const auto name = billing.find("billingAccountName");
  if (name == billing.end() || !name->is_string()) return std::nullopt;
  const auto text = name->get<std::string>();
  if (!text.starts_with(kBillingAccountPrefix)) return std::nullopt;
  return text.substr(kBillingAccountPrefix.size());
}

// Credentials are loaded from the data directory on every call, so each status or check works from
// what is stored at that moment. The caller picks the time-out because the two entry points use
// different ones.
error::Result<GoogleSession> session_for(std::chrono::milliseconds timeout) {
  auto credentials = load_adc_credentials(toolchain::tessellar_data_dir());
  if (!credentials) return error::fail(std::move(credentials.error()));
  return open_google_session(*credentials, timeout);
}

}  // namespace

// Makes a single request and passes a failure straight on, unlike the reader that
// check_gee_project_registration uses. The project is also given as the quota project of the
// request.
error::Result<std::pair<std::string, std::string>> fetch_ee_registration_for_status(support::HttpClient& client,
                                                                                    const std::string& access_token,
                                                                                    const std::string& project_id) {
  // Depends on the project id alone, not on the reply, and is moved into the pair at the end.
  std::string url = registration_page_url(project_id);
  auto config =
      read_for_status(client, access_token, ee_config_url(project_id), "读取 Earth Engine 注册状态失败", project_id);
  if (!config) return error::fail(std::move(config.error()));
  return std::pair{registration_state_of(*config), std::move(url)};
}

error::Result<GetGeeProjectStatusResult> get_gee_project_status(const std::string& project_id) {
  // The validated id, not the raw argument, goes into every request address and into the result
  // below.
  auto id = validate_project_id(project_id);
  if (!id) return error::fail(std::move(id.error()));
  auto session = session_for(support::timings().google_status_request_timeout);
  if (!session) return error::fail(std::move(session.error()));
  // Bound by reference, so the client stays owned by `session`, which must outlive every request
  // below.
  auto& [client, token] = *session;

  GetGeeProjectStatusResult result;
  result.project_id = *id;
  // The order here is the order of `apis` in the result. The first service that cannot be read
  // ends the whole status, and no later request is sent.
  for (const auto service : {kEarthEngineApi, kCloudStorageApi}) {
    auto status = read_service_state(client, token, *id, service);
    if (!status) return error::fail(std::move(status.error()));
    result.apis.push_back(std::move(*status));
  }
  // all_of is true for an empty list, but both services have been added by the time this runs. One
  // enabled and one "DISABLED" service give false.
  result.all_apis_enabled =
      std::all_of(result.apis.begin(), result.apis.end(), [](const GeeProjectApiStatus& api) { return api.enabled; });

  auto billing = read_for_status(client, token, fmt::format("{}/projects/{}/billingInfo", cloud_billing_v1_url(), *id),
                                 "查询结算账号状态失败");
  if (!billing) return error::fail(std::move(billing.error()));
  // A missing or non-boolean field reads as billing off; the type is tested before get<bool>(),
  // which would throw on another type.
  const auto enabled = billing->find("billingEnabled");
  result.billing_enabled = enabled != billing->end() && enabled->is_boolean() && enabled->get<bool>();
  result.billing_account_id = billing_account_of(*billing);

  auto registration = fetch_ee_registration_for_status(client, token, *id);
  if (!registration) return error::fail(std::move(registration.error()));
  result.registration_state = std::move(registration->first);
  result.registration_url = std::move(registration->second);
  // Reads the state from the result, because `registration->first` has been moved from by now.
  result.is_registered = is_ee_registered(result.registration_state);
  logs::info(kLogTarget, "项目状态 project_id={} apis_ok={} billing={} ee_state={}", result.project_id,
             result.all_apis_enabled, result.billing_enabled, result.registration_state);
  return result;
}

error::Result<CheckGeeRegistrationResult> check_gee_project_registration(const std::string& project_id) {
  auto id = validate_project_id(project_id);
  if (!id) return error::fail(std::move(id.error()));
  auto session = session_for(support::timings().google_request_timeout);
  if (!session) return error::fail(std::move(session.error()));
  // This reader returns named fields where fetch_ee_registration_for_status returns a pair, and it
  // runs on the session with the general request time-out, not the status one.
  auto registration = fetch_ee_registration(session->client, session->access_token, *id);
  if (!registration) return error::fail(std::move(registration.error()));
  logs::info(kLogTarget, "EE 注册检测 project_id={} state={}", *id, registration->state);
  // Braced initializers are evaluated left to right, so the state is judged before it is moved
  // into the result. Reordering the fields would break that.
  return CheckGeeRegistrationResult{is_ee_registered(registration->state), std::move(registration->state),
                                    std::move(registration->url)};
}

}  // namespace tessellar::gee::add_projects
