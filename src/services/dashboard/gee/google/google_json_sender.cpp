/*
 * Builds and sends JSON requests to Google's REST APIs and interprets what comes back.
 * send_json_with_quota is the entry that picks the route: billing URLs go to send_billing_json,
 * others are built by google_json_request and sent once. Both routes end in send_google_json_once,
 * which fails only when no answer arrives, so callers must judge the status themselves. The
 * remaining helpers turn error bodies into messages and check long-running operations. Nothing
 * here keeps state between calls.
 */
#include "services/dashboard/gee/google/google_json_sender.hpp"

#include <fmt/format.h>

#include "services/dashboard/gee/google/billing_client.hpp"
#include "services/dashboard/gee/google/google_reply.hpp"
#include "support/endpoints.hpp"
#include "support/text.hpp"

namespace tessellar::gee {

support::HttpRequest google_json_request(support::HttpMethod method, const std::string& url,
                                         const std::string& access_token, const std::optional<support::Json>& body,
                                         const std::optional<std::string>& quota_project) {
  support::HttpRequest request;
  request.method = method;
  request.url = url;
  request.bearer_token = access_token;
  request.headers = {{"Content-Type", "application/json"}};
  if (quota_project) {
    if (const auto project = support::trim_unicode(*quota_project); !project.empty()) {
      request.headers.emplace_back("x-goog-user-project", std::string(project));
    }
  }
  if (body) request.body = support::dump_compact(*body);
  return request;
}

error::Result<GoogleJsonReply> send_google_json_once(support::HttpClient& client, const support::HttpRequest& request) {
  auto response = client.send(request);
  if (!response) {
    return error::fail(error::AppError::gcloud(fmt::format("请求 {} 网络失败: {}", request.url, response.error())));
  }
  return GoogleJsonReply{response->status, json_or_empty_object(response->body)};
}

namespace add_projects {

// This root and the three below are put together from the endpoints record on each call, so no
// copy is kept here.
std::string crm_v3_url() { return support::endpoints().cloud_resource_manager + "/v3"; }
std::string cloud_billing_v1_url() { return support::endpoints().cloud_billing + "/v1"; }
std::string service_usage_v1_url() { return support::endpoints().service_usage + "/v1"; }
std::string earth_engine_v1_url() { return support::endpoints().earth_engine + "/v1"; }

bool is_cloud_billing_url(std::string_view url) {
  const auto host = support::url_host(support::endpoints().cloud_billing);
  // The empty check matters because find locates an empty string in any URL, which would send
  // every request through the billing gate.
  return host && !host->empty() && url.find(*host) != std::string_view::npos;
}

error::Result<GoogleJsonReply> send_json_with_quota(support::HttpClient& client, support::HttpMethod method,
                                                    const std::string& url, const std::string& access_token,
                                                    const std::optional<support::Json>& body,
                                                    const std::optional<std::string>& quota_project) {
  // The route decides how a 429 is met: the billing sender waits and retries, while the line below
  // returns it to the caller like any other status.
  if (is_cloud_billing_url(url)) return send_billing_json(client, method, url, access_token, body, quota_project);
  return send_google_json_once(client, google_json_request(method, url, access_token, body, quota_project));
}

std::string api_error_message(const support::Json& body) {
  return google_error_message(body).value_or("unknown error");
}

std::string http_status_text(int status) {
  const auto phrase = support::reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::string http_failure_text(std::string_view what, const GoogleJsonReply& reply) {
  return fmt::format("{} (HTTP {}): {}", what, http_status_text(reply.status), api_error_message(reply.body));
}

error::Result<void> check_operation_error(const support::Json& operation) {
  if (!operation.is_object()) return {};
  const auto error = operation.find("error");
  // Only the presence of the key counts: an "error" that is null or plain text still fails, with
  // code 0 and the default message.
  if (error == operation.end()) return {};
  std::int64_t code = 0;
  std::string message = "operation failed";
  if (error->is_object()) {
    if (const auto found = error->find("code"); found != error->end()) {
      // Unsigned is tested first because nlohmann's is_number_integer is also true for unsigned
      // values. One above INT64_MAX does not fit and leaves the code at 0.
      if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(INT64_MAX)) code = static_cast<std::int64_t>(value);
      } else if (found->is_number_integer()) {
        code = found->get<std::int64_t>();
      }
    }
    if (const auto found = error->find("message"); found != error->end() && found->is_string()) {
      message = found->get<std::string>();
    }
  }
  return error::fail(error::AppError::gcloud(fmt::format("Google Operation 失败 (code={}): {}", code, message)));
}

error::Result<std::string> operation_address_under(std::string address, std::string_view api_root) {
  // The character after the root must be a slash, so a root ending in "/v1" accepts
  // "/v1/operations/7" but refuses "/v10/operations/7". The size test keeps that index in range
  // and refuses the bare root. An empty root is refused too, since every address starts with it.
  if (!api_root.empty() && address.size() > api_root.size() && address.starts_with(api_root) &&
      address[api_root.size()] == '/') {
    return address;
  }
  return error::fail(
      error::AppError::gcloud(fmt::format("操作地址 {} 不在 {} 之下，拒绝携带凭证轮询", address, api_root)));
}

}  // namespace add_projects
}  // namespace tessellar::gee
