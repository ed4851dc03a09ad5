/*
 * Asks Google to enable all the services in a single request, then follows the operation named in
 * the answer to its end. An answer that is already done, or that names no operation, finishes the
 * call without polling. Otherwise the name is turned into an address and handed to
 * wait_for_operation together with the reporter and the time limit.
 */
#include "services/dashboard/gee/projects/project_services.hpp"

#include <fmt/format.h>

#include "services/dashboard/gee/google/google_json_sender.hpp"
#include "services/dashboard/gee/google/google_reply.hpp"
#include "services/dashboard/gee/projects/operation_wait.hpp"
#include "support/endpoints.hpp"
#include "support/timings.hpp"

namespace tessellar::gee::add_projects {

error::Result<void> enable_apis_and_wait(support::HttpClient& client, const std::string& access_token,
                                         const std::string& project_id, const std::vector<std::string>& services,
                                         CreateReporter& reporter) {
  auto reply =
      send_json_with_quota(client, support::HttpMethod::Post,
                           fmt::format("{}/projects/{}/services:batchEnable", service_usage_v1_url(), project_id),
                           access_token, support::Json{{"serviceIds", services}}, std::nullopt);
  if (!reply) return error::fail(std::move(reply.error()));
  if (!is_success_status(reply->status)) {
    return error::fail(error::AppError::gcloud(http_failure_text("开通 API 失败", *reply)));
  }
  // Done does not mean successful: a finished operation may carry an error, which becomes the
  // result here.
  if (operation_done(reply->body)) return check_operation_error(reply->body);
  // A batch answer naming no operation has nothing left to wait for.
  const auto name = trimmed_text(reply->body, "name");
  if (!name) return {};
  // A relative name such as "operations/abc" is appended to the service address. A full address is
  // first checked against the Service Usage endpoint, and a refusal ends the call before any poll.
  auto url = name->starts_with("http") ? operation_address_under(*name, support::endpoints().service_usage)
                                       : error::Result<std::string>(service_usage_v1_url() + "/" + *name);
  if (!url) return error::fail(std::move(url.error()));
  // Read once, so that the wait and its timeout message use the same limit.
  const auto limit = support::timings().api_enable_wait_limit;
  return wait_for_operation(client, access_token, *url, reporter,
                            {"waitingApis", 0.65, 0.799, limit,
                             [limit] {
                               // The cast cuts to whole seconds: a limit of 1500 ms would be shown
                               // as 1s.
                               return fmt::format("等待 API 开通超时（{}s）",
                                                  std::chrono::duration_cast<std::chrono::seconds>(limit).count());
                             },
                             "轮询 API 开通状态失败"});
}

}  // namespace tessellar::gee::add_projects
