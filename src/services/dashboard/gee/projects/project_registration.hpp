#pragma once

// The checks after a project creation and the reading of a project's Earth Engine registration.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "support/http_client.hpp"
#include "support/json_text.hpp"

namespace tessellar::gee::add_projects {

struct EeRegistration {
  // As Google spells it, for example "REGISTERED_NOT_COMMERCIALLY".
  std::string state;
  // The code editor's registration page for the project.
  std::string url;
};

inline constexpr std::string_view kUnspecifiedRegistration = "REGISTRATION_STATE_UNSPECIFIED";

// "{code editor}/register?project={id}"; the id rules leave nothing to escape.
std::string registration_page_url(std::string_view project_id);

// Whether the trimmed, upper-cased state is one of the three registered states.
bool is_ee_registered(std::string_view state);

// Verifies the new project: ACTIVE, billing as linked in this run (when it was), every service
// ENABLED. The first failure ends the check.
error::Result<void> self_check(support::HttpClient& client, const std::string& access_token,
                               const std::string& project_id, const std::optional<std::string>& billing_account_id,
                               bool billing_linked, const std::vector<std::string>& services);

// Reads the project's Earth Engine configuration, retrying refused reads; when every attempt is
// refused the project reads as unspecified (not registered) rather than failing.
error::Result<EeRegistration> fetch_ee_registration(support::HttpClient& client, const std::string& access_token,
                                                    const std::string& project_id);

// The configuration's state when it is a text, else the unspecified state.
std::string registration_state_of(const support::Json& config);

// The project's Earth Engine configuration address.
std::string ee_config_url(std::string_view project_id);

}  // namespace tessellar::gee::add_projects
