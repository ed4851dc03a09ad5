#pragma once

// The rules a Cloud project request must pass before anything is sent to Google: the project
// id, the display name, the label value, the billing account id, the services and the roles,
// and the whole creation payload.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "support/json_codec.hpp"

namespace tessellar::gee {

// The first rule of a trimmed project id that fails, in the order they are tested.
enum class ProjectIdFault { Length, FirstLetter, TrailingHyphen, Character };

// Length 6 to 30 bytes, a lower-case ASCII letter first, no "-" last, only a-z, 0-9 and "-".
std::optional<ProjectIdFault> project_id_fault(std::string_view trimmed_id);

// The fault as the listings and the deletion tell it ("长度须为 6–30", …); they word the
// trailing hyphen differently, so the caller gives that text.
std::string_view project_id_rule_text(ProjectIdFault fault, std::string_view trailing_hyphen_rule);

// The creation request as the front end's dialog sends it.
struct CreateGeeProjectPayload {
  std::string account;
  std::string project_id;
  std::string display_name;
  std::string purpose;
  std::optional<std::string> billing_account_id;
  std::string permission_template_id;
  std::vector<std::string> roles;
  std::vector<std::string> enabled_apis;
};

namespace add_projects {

inline constexpr std::string_view kEarthEngineApi = "earthengine.googleapis.com";
inline constexpr std::string_view kCloudStorageApi = "storage.googleapis.com";
inline constexpr std::string_view kVertexAiApi = "aiplatform.googleapis.com";
inline constexpr std::string_view kBigQueryApi = "bigquery.googleapis.com";

// The services a creation may enable, in their fixed order; the first two always are.
inline constexpr std::array<std::string_view, 4> kAllowedApis{kEarthEngineApi, kCloudStorageApi, kVertexAiApi,
                                                              kBigQueryApi};

inline constexpr std::string_view kServiceUsageConsumerRole = "roles/serviceusage.serviceUsageConsumer";

// The trimmed id of a new project, refused when it breaks the id rule or holds one of the words
// Google reserves ("google", "null", "undefined", "ssl") anywhere.
error::Result<std::string> validate_project_id(std::string_view project_id);

// 4 to 30 characters, each an ASCII letter or digit, a blank, "!", a double quote, an
// apostrophe or "-". Does not trim.
bool is_valid_crm_v3_display_name(std::string_view name);

// The display name to send for the trimmed name: itself when valid, else its cleaned form when
// that is valid, else the project id; a changed name is logged as a warning.
std::string crm_display_name(std::string_view trimmed_name, std::string_view project_id);

// The value of the project's purpose label: lower-case letters and digits, any other character
// a single "-" between them, at most 63 characters.
std::string purpose_label_value(std::string_view purpose);

// None for an absent or blank id; else the id without "billingAccounts/", refused when nothing
// is left or it holds anything but ASCII letters, digits and "-".
error::Result<std::optional<std::string>> normalize_optional_billing_id(const std::optional<std::string>& id);

// The requested services completed to the allowed list's order, the first two always included.
error::Result<std::vector<std::string>> validate_enabled_apis(const std::vector<std::string>& apis);

// The roles to grant: trimmed, each with the "roles/" prefix, "roles/earthengine.user" mapped to
// the writer role with a warning, no repeats, the Service Usage consumer role first unless the
// list already holds it.
error::Result<std::vector<std::string>> prepare_roles(const std::vector<std::string>& roles);

// The creation request after its checks: every text trimmed, the purpose "noncommercial".
struct ValidatedCreateRequest {
  std::string account;
  std::string project_id;
  std::string display_name;
  std::string purpose;
  std::string permission_template_id;
  std::vector<std::string> roles;
  std::vector<std::string> apis;
  std::optional<std::string> billing_account_id;
};

// Account, project id, display name, purpose, template id, roles, services and billing, in this
// order; the first refusal is the answer.
error::Result<ValidatedCreateRequest> validate_create_payload(const CreateGeeProjectPayload& payload);

}  // namespace add_projects
}  // namespace tessellar::gee

TESSELLAR_JSON_CODEC(tessellar::gee::CreateGeeProjectPayload);
