#pragma once

// The wait of a project creation for one of Google's long-running operations: read it every
// poll interval until it is done, the bar creeping up meanwhile.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "services/dashboard/gee/projects/project_task_reporter.hpp"
#include "support/http_client.hpp"
#include "support/json_text.hpp"

namespace tessellar::gee::add_projects {

// Whether the operation's `done` is the boolean true.
bool operation_done(const support::Json& operation);

struct OperationWait {
  // What each round reports, and the bar's lowest start and its cap.
  std::string_view progress_key;
  double floor = 0;
  double cap = 0;
  std::chrono::milliseconds limit{0};
  // The refusal once the limit has passed.
  std::function<std::string()> timed_out;
  // What a read answered outside 2xx failed at ("{what} (HTTP {}): {}").
  std::string_view read_failure;
};

// Each round reports max(highest, floor) + 0.004 (at most the cap), gives up once the limit has
// passed, sleeps one poll interval and reads the operation; a done operation ends the wait with
// its verdict.
error::Result<void> wait_for_operation(support::HttpClient& client, const std::string& access_token,
                                       const std::string& operation_url, CreateReporter& reporter,
                                       const OperationWait& wait);

}  // namespace tessellar::gee::add_projects
