#pragma once

// The request layer of the project features: one JSON request to a Google REST API with a
// bearer token and an optional quota project, Cloud Billing URLs handed to the paced billing
// sender, and the readings of Google's error bodies and long-running operations.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "services/dashboard/gee/gcloud_failure.hpp"
#include "support/http_client.hpp"
#include "support/json_text.hpp"

namespace tessellar::gee {

struct GoogleJsonReply {
  int status = 0;
  // The body as JSON; an empty or non-JSON body reads as an empty object.
  support::Json body;
};

// A bearer request with the JSON content type (also without a body), the trimmed quota project
// as "x-goog-user-project" when it is not blank, and the body when given.
support::HttpRequest google_json_request(support::HttpMethod method, const std::string& url,
                                         const std::string& access_token, const std::optional<support::Json>& body,
                                         const std::optional<std::string>& quota_project);

// Sends the request once; a request without an answer fails with "请求 {} 网络失败: {}".
error::Result<GoogleJsonReply> send_google_json_once(support::HttpClient& client, const support::HttpRequest& request);

namespace add_projects {

// Every part of the project creation, status and registration code logs under this target.
inline constexpr std::string_view kLogTarget = "tessellar_lib::services::dashboard::gee::add_projects";

// The versioned roots of the APIs the project code calls, from the endpoints record.
std::string crm_v3_url();
std::string cloud_billing_v1_url();
std::string service_usage_v1_url();
std::string earth_engine_v1_url();

// Sends one request and never looks at the status; a URL of the Cloud Billing API goes through
// the paced billing sender instead.
error::Result<GoogleJsonReply> send_json_with_quota(support::HttpClient& client, support::HttpMethod method,
                                                    const std::string& url, const std::string& access_token,
                                                    const std::optional<support::Json>& body,
                                                    const std::optional<std::string>& quota_project);

// Whether the URL names the Cloud Billing API's host anywhere.
bool is_cloud_billing_url(std::string_view url);

// The text at "/error/message" when it is a string, else "unknown error".
std::string api_error_message(const support::Json& body);

// "403 Forbidden"; a status without a standard phrase reads "{} <unknown status code>".
std::string http_status_text(int status);

// "{what} (HTTP {status}): {api_error_message}".
std::string http_failure_text(std::string_view what, const GoogleJsonReply& reply);

// A finished operation that carries an `error` fails with "Google Operation 失败 (code={}): {}".
error::Result<void> check_operation_error(const support::Json& operation);

// An operation address that Google's answer spelled out in full is read with the bearer token
// only when it lies under the root of the API that created the operation.
error::Result<std::string> operation_address_under(std::string address, std::string_view api_root);

}  // namespace add_projects
}  // namespace tessellar::gee
