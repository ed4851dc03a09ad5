#pragma once

// Who is signed in to the private gcloud configuration, under which name, which Cloud
// organisations the account sees and whether it may create projects in each, and which one is
// active; also what a detection makes of the settings' gcloud section. Runs child processes and
// HTTP requests one after another; writes no file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "support/json_codec.hpp"

namespace tessellar::config {
struct GCloudConfig;
struct GCloudOrganizationEntry;
}  // namespace tessellar::config

namespace tessellar::gee {

struct GeeOrganizationSummary {
  std::string organization_id;
  std::optional<std::string> display_name;
  std::optional<std::string> directory_customer_id;
  bool can_create_projects = false;
};

struct GeeAccountDetectResult {
  bool is_log = false;
  std::optional<std::string> account;
  std::optional<std::string> username;
  std::optional<GeeOrganizationSummary> organization;
  std::vector<GeeOrganizationSummary> organizations;
  bool can_create_projects = false;
  // Not on the bridge: whether the organisation listing reached its last page. A listing that
  // failed says nothing about the organisations, so the stored ones are kept.
  bool organizations_listed = false;
};

// The whole detection; `preferred_organization` chooses the active organisation when listed.
error::Result<GeeAccountDetectResult> detect_gee_account_with_preferred_org(
    const std::optional<std::string>& preferred_organization);

// The text before the first '@' when that is not empty, else the whole text.
std::string username_from_email(std::string_view email);

// The Python program that reads an access token from its standard input and prints one JSON
// line {ok, email, name} (or {ok: false, error}) from the user-information service.
std::string userinfo_script();

// A detection into the settings' gcloud section: signed out empties the session's account and
// organisation fields; signed in replaces them, except that a failed organisation listing
// keeps the stored organisations and the active one.
void apply_detect_result_to_gcloud(config::GCloudConfig& gcloud, const GeeAccountDetectResult& result);

// A stored organisation as a summary, its texts trimmed (blank becoming none).
GeeOrganizationSummary organization_entry_to_summary(const config::GCloudOrganizationEntry& entry);

// A listing that failed says nothing about the organisations: the answer shows the stored ones,
// which the settings keep and project creation takes its hint from.
void answer_stored_organizations(GeeAccountDetectResult& result, const config::GCloudConfig& stored);

}  // namespace tessellar::gee

TESSELLAR_JSON_CODEC(tessellar::gee::GeeOrganizationSummary);
TESSELLAR_JSON_CODEC(tessellar::gee::GeeAccountDetectResult);
