#pragma once

// The read-only questions about one existing project: its services, billing and Earth Engine
// registration for the detail pane, and its registration alone on demand.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "support/http_client.hpp"
#include "support/json_codec.hpp"

namespace tessellar::gee {

struct GetGeeProjectStatusPayload {
  std::string project_id;
};

struct CheckGeeRegistrationPayload {
  std::string project_id;
};

// The state of one Google service on a project.
struct GeeProjectApiStatus {
  std::string api;
  std::string state;
  bool enabled = false;
};

struct GetGeeProjectStatusResult {
  std::string project_id;
  std::vector<GeeProjectApiStatus> apis;
  bool all_apis_enabled = false;
  bool billing_enabled = false;
  std::optional<std::string> billing_account_id;
  bool is_registered = false;
  std::string registration_state;
  std::string registration_url;
};

struct CheckGeeRegistrationResult {
  bool is_registered = false;
  std::string registration_state;
  std::string registration_url;
};

namespace add_projects {

// The Earth Engine and Cloud Storage service states, billing and the registration, one request
// each on a client of the status's own time-out; any failure fails the whole status.
error::Result<GetGeeProjectStatusResult> get_gee_project_status(const std::string& project_id);

// The registration as the retrying reader finds it.
error::Result<CheckGeeRegistrationResult> check_gee_project_registration(const std::string& project_id);

// One read of the project's Earth Engine configuration: (state, registration page address).
error::Result<std::pair<std::string, std::string>> fetch_ee_registration_for_status(support::HttpClient& client,
                                                                                    const std::string& access_token,
                                                                                    const std::string& project_id);

}  // namespace add_projects
}  // namespace tessellar::gee

TESSELLAR_JSON_CODEC(tessellar::gee::GetGeeProjectStatusPayload);
TESSELLAR_JSON_CODEC(tessellar::gee::CheckGeeRegistrationPayload);
TESSELLAR_JSON_CODEC(tessellar::gee::GeeProjectApiStatus);
TESSELLAR_JSON_CODEC(tessellar::gee::GetGeeProjectStatusResult);
TESSELLAR_JSON_CODEC(tessellar::gee::CheckGeeRegistrationResult);
