/*
 * Polls a long-running operation until it is done, a read fails or the time limit passes, and
 * leaves the wording and progress range to the caller's OperationWait.
 */
#include "services/dashboard/gee/projects/operation_wait.hpp"

#include <algorithm>
#include <thread>

#include "services/dashboard/gee/google/google_json_sender.hpp"
#include "services/dashboard/gee/google/google_reply.hpp"
#include "support/timings.hpp"

namespace tessellar::gee::add_projects {

// A missing "done" or one that is not a boolean means still running, so the wait goes on.
bool operation_done(const support::Json& operation) {
  if (!operation.is_object()) return false;
  const auto done = operation.find("done");
  return done != operation.end() && done->is_boolean() && done->get<bool>();
}

error::Result<void> wait_for_operation(support::HttpClient& client, const std::string& access_token,
                                       const std::string& operation_url, CreateReporter& reporter,
                                       const OperationWait& wait) {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    // With floor 0.15, cap 0.449 and nothing higher reported, the round shows 0.154.
    reporter.progress(wait.progress_key, std::min(std::max(reporter.highest_fraction(), wait.floor) + 0.004, wait.cap));
    // Tested before the sleep, so each sleep is followed by a read and an operation that ends
    // during the last one is still noticed.
    if (std::chrono::steady_clock::now() - started > wait.limit) {
      return error::fail(error::AppError::gcloud(wait.timed_out()));
    }
    std::this_thread::sleep_for(support::timings().google_operation_poll);
    auto reply =
        send_json_with_quota(client, support::HttpMethod::Get, operation_url, access_token, std::nullopt, std::nullopt);
    if (!reply) return error::fail(std::move(reply.error()));
    if (!is_success_status(reply->status)) {
      return error::fail(error::AppError::gcloud(http_failure_text(wait.read_failure, *reply)));
    }
    // Done does not mean successful: the body may hold an error, which becomes the result.
    if (operation_done(reply->body)) return check_operation_error(reply->body);
  }
}

}  // namespace tessellar::gee::add_projects
