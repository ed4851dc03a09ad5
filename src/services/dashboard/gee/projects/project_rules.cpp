/*
 * Turns the raw texts of a creation request into normalised values or a refusal that says which
 * rule failed. validate_create_payload runs the single checks one after another, and each hands
 * back the cleaned value that later steps use in place of the input. The display name and the
 * label value are different: crm_display_name and purpose_label_value never refuse but rewrite the
 * text until it fits. Text is walked by UTF-8 character where length or replacement matters, and
 * by byte where only ASCII is allowed. No state is shared between calls.
 */
#include "services/dashboard/gee/projects/project_rules.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logs/logger.hpp"
#include "services/dashboard/gee/google/google_json_sender.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::gee::CreateGeeProjectPayload, field("account", &R::account),
                            field("projectId", &R::project_id), field("displayName", &R::display_name),
                            field("purpose", &R::purpose), field("billingAccountId", &R::billing_account_id),
                            field("permissionTemplateId", &R::permission_template_id), field("roles", &R::roles),
                            field("enabledApis", &R::enabled_apis));

namespace tessellar::gee {
namespace {

constexpr std::array<std::string_view, 4> kReservedWords{"google", "null", "undefined", "ssl"};
constexpr std::size_t kMaxDisplayNameChars = 30;
constexpr std::size_t kMaxLabelChars = 63;

bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_lower(c) || (c >= 'A' && c <= 'Z') || is_ascii_digit(c); }

// The next UTF-8 character of the text (one byte where the text is not UTF-8), removed from it.
std::string_view take_char(std::string_view& text) {
  // The lead byte tells the length: 0xE4, which starts many Chinese characters, gives 3, and a
  // stray continuation byte such as 0x80 gives 1. The text must not be empty, because front() has
  // no meaning then.
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A sequence cut off at the end of the text yields the bytes that are left, so the caller's loop
  // still reaches the end.
  length = std::min(length, text.size());
  const auto taken = text.substr(0, length);
  text.remove_prefix(length);
  return taken;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "项目" is 2 characters
// although it takes 6 bytes.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_white_space_char(std::string_view character) { return support::trim_unicode(character).empty(); }

bool is_display_name_char(char c) {
  return is_ascii_alnum(c) || c == ' ' || c == '!' || c == '"' || c == '\'' || c == '-';
}

// Keeps the characters the rule allows; white space and "_" become one blank between kept ones.
std::string clean_display_name(std::string_view name) {
  std::string cleaned;
  while (!name.empty()) {
    const auto character = take_char(name);
    // The blank is an allowed character too, but is kept out of this branch so that runs of blanks
    // reach the next one and collapse. Other characters vanish without leaving a gap:
    // "My__Project#1" becomes "My Project1".
    if (character.size() == 1 && character[0] != ' ' && is_display_name_char(character[0])) {
      cleaned += character;
    } else if (character == "_" || is_white_space_char(character)) {
      if (!cleaned.empty() && cleaned.back() != ' ') cleaned += ' ';
    }
  }
  return std::string(support::trim_unicode(cleaned));
}

error::Result<std::string> validate_account(std::string_view account) {
  const std::string trimmed(support::trim_unicode(account));
  if (trimmed.empty() || trimmed.find('@') == std::string::npos) {
    return gcloud_failure(fmt::format("无效的谷歌账号: {}", account));
  }
  return trimmed;
}

error::Result<std::string> validate_display_name(std::string_view name) {
  const std::string trimmed(support::trim_unicode(name));
  if (trimmed.empty()) return gcloud_failure("显示名称不能为空");
  // Measured in characters, so 30 Chinese characters pass although they take 90 bytes. Which
  // characters are allowed is not tested here; crm_display_name deals with that.
  if (char_count(trimmed) > kMaxDisplayNameChars) {
    return gcloud_failure("显示名称不能超过 30 个字符（Google Cloud Resource Manager v3）");
  }
  return trimmed;
}

error::Result<std::string> validate_purpose(std::string_view purpose) {
  const std::string trimmed(support::trim_unicode(purpose));
  if (trimmed.empty()) return gcloud_failure("字段 `purpose` 不能为空");
  const std::string lowered = support::to_ascii_lower(trimmed);
  // Three spellings in any ASCII case lead to the one value the rest of the code sees;
  // "Non-Commercial" comes out as "noncommercial".
  if (lowered == "noncommercial" || lowered == "non-commercial" || lowered == "commercialorresearch") {
    return std::string("noncommercial");
  }
  return gcloud_failure(fmt::format("当前仅支持非商业用途（`{}`），收到: {}", "noncommercial", trimmed));
}

}  // namespace

std::optional<ProjectIdFault> project_id_fault(std::string_view id) {
  // The length must be tested first: it turns away an empty id, on which front() and back() below
  // would be undefined.
  if (id.size() < 6 || id.size() > 30) return ProjectIdFault::Length;
  if (!is_ascii_lower(id.front())) return ProjectIdFault::FirstLetter;
  if (id.back() == '-') return ProjectIdFault::TrailingHyphen;
  const bool allowed =
      std::all_of(id.begin(), id.end(), [](char c) { return is_ascii_lower(c) || is_ascii_digit(c) || c == '-'; });
  if (!allowed) return ProjectIdFault::Character;
  return std::nullopt;
}

std::string_view project_id_rule_text(ProjectIdFault fault, std::string_view trailing_hyphen_rule) {
  switch (fault) {
    case ProjectIdFault::Length: return "长度须为 6–30";
    case ProjectIdFault::FirstLetter: return "须以小写字母开头";
    case ProjectIdFault::TrailingHyphen: return trailing_hyphen_rule;
    case ProjectIdFault::Character: break;
  }
  return "仅允许 a-z / 0-9 / `-`";
}

namespace add_projects {

error::Result<std::string> validate_project_id(std::string_view project_id) {
  const std::string id(support::trim_unicode(project_id));
  if (project_id_fault(id)) {
    return gcloud_failure(fmt::format(
        "无效的 projectId `{}`：须为 6–30 位，小写字母开头，仅含 a-z / 0-9 / `-`，且不以 `-` 结尾", project_id));
  }
  // The id has passed the character rule and is all lower case, so a plain search suffices. A
  // match inside a longer word counts as well: "my-ssl-lab" is refused for "ssl".
  for (const auto word : kReservedWords) {
    if (id.find(word) != std::string::npos) {
      return gcloud_failure(
          fmt::format("无效的 projectId `{}`：包含 Google 保留词 `{}`，请更换名称后重试", project_id, word));
    }
  }
  return id;
}

bool is_valid_crm_v3_display_name(std::string_view name) {
  const std::size_t count = char_count(name);
  // Every byte of a non-ASCII character fails the test, so a name that passes has as many bytes as
  // characters.
  return count >= 4 && count <= kMaxDisplayNameChars && std::all_of(name.begin(), name.end(), is_display_name_char);
}

std::string crm_display_name(std::string_view trimmed_name, std::string_view project_id) {
  if (is_valid_crm_v3_display_name(trimmed_name)) return std::string(trimmed_name);
  // "项目_A" cleans to "A", which is under 4 characters, so the project id is used. A valid project
  // id always meets the display name rule, being 6 to 30 letters, digits and "-", and needs no
  // further check.
  const std::string cleaned = clean_display_name(trimmed_name);
  if (is_valid_crm_v3_display_name(cleaned)) {
    if (cleaned != trimmed_name) {
      logs::warn(kLogTarget, "displayName `{}` 含非法字符，已清洗为 `{}`", trimmed_name, cleaned);
    }
    return cleaned;
  }
  logs::warn(kLogTarget, "displayName `{}` 不符合 CRM v3 字符规则，回退为 projectId={}", trimmed_name, project_id);
  return std::string(project_id);
}

std::string purpose_label_value(std::string_view purpose) {
  std::string mapped;
  while (!purpose.empty()) {
    const auto character = take_char(purpose);
    const char c = character[0];
    if (character.size() == 1 && is_ascii_alnum(c)) {
      mapped += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else if (mapped.empty() || mapped.back() != '-') {
      // Added only when the last character is not already "-", so a run of other characters gives
      // one: "Non Commercial/研究" becomes "non-commercial-", and the trim below leaves
      // "non-commercial".
      mapped += '-';
    }
  }
  const auto first = mapped.find_first_not_of('-');
  // A purpose that is empty or has no ASCII letter or digit gives an empty value.
  if (first == std::string::npos) return {};
  mapped = mapped.substr(first, mapped.find_last_not_of('-') - first + 1);
  return mapped.substr(0, kMaxLabelChars);
}

error::Result<std::optional<std::string>> normalize_optional_billing_id(const std::optional<std::string>& id) {
  if (!id) return std::optional<std::string>();
  std::string_view text = support::trim_unicode(*id);
  if (text.empty()) return std::optional<std::string>();
  // 16 is the length of the prefix. A blank id means no billing, but the prefix with nothing after
  // it is refused, because an account was meant and not named.
  if (text.starts_with("billingAccounts/")) text = support::trim_unicode(text.substr(16));
  if (text.empty()) return gcloud_failure("结算账号 ID 无效");
  if (!std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; })) {
    return gcloud_failure(fmt::format("结算账号 ID 含非法字符: {}", text));
  }
  return std::optional(std::string(text));
}

error::Result<std::vector<std::string>> validate_enabled_apis(const std::vector<std::string>& apis) {
  if (apis.empty()) return gcloud_failure("enabledApis 不能为空");
  // One flag for each allowed service, by its position in kAllowedApis; this drops repeats and
  // makes the result independent of the order of the request.
  std::array<bool, kAllowedApis.size()> requested{};
  bool any = false;
  for (const auto& api : apis) {
    const auto trimmed = support::trim_unicode(api);
    if (trimmed.empty()) continue;
    const auto found = std::find(kAllowedApis.begin(), kAllowedApis.end(), trimmed);
    if (found == kAllowedApis.end()) {
      return gcloud_failure(fmt::format("不支持的 API 服务 `{}`（允许：{}）", trimmed, fmt::join(kAllowedApis, ", ")));
    }
    requested[static_cast<std::size_t>(found - kAllowedApis.begin())] = true;
    any = true;
  }
  // Blank entries are skipped above, so a list holding nothing else is refused here like an empty
  // one.
  if (!any) return gcloud_failure("enabledApis 解析后为空");
  std::vector<std::string> normalized{std::string(kEarthEngineApi), std::string(kCloudStorageApi)};
  // Starts at 2 because the first two services are already in the result. A request for BigQuery
  // alone gives Earth Engine, Cloud Storage and BigQuery.
  for (std::size_t i = 2; i < kAllowedApis.size(); ++i) {
    if (requested[i]) normalized.emplace_back(kAllowedApis[i]);
  }
  return normalized;
}

error::Result<std::vector<std::string>> prepare_roles(const std::vector<std::string>& roles) {
  if (roles.empty()) return gcloud_failure("roles 不能为空，请选择权限模版");
  std::vector<std::string> prepared;
  for (const auto& role : roles) {
    std::string trimmed(support::trim_unicode(role));
    if (trimmed.empty()) continue;
    if (!trimmed.starts_with("roles/")) {
      return gcloud_failure(fmt::format("非法 IAM 角色 `{}`：必须以 `roles/` 开头", trimmed));
    }
    // Mapped before the search for repeats, so a list with both the user and the writer role
    // yields the writer role once.
    if (trimmed == "roles/earthengine.user") {
      constexpr std::string_view kWriter = "roles/earthengine.writer";
      logs::warn(kLogTarget, "角色 `{}` 非官方预定义角色，映射为 `{}`", trimmed, kWriter);
      trimmed = kWriter;
    }
    if (std::find(prepared.begin(), prepared.end(), trimmed) == prepared.end()) prepared.push_back(std::move(trimmed));
  }
  // Where the list already names this role it keeps its place; otherwise it goes to the front and
  // the others move back by one.
  if (std::find(prepared.begin(), prepared.end(), kServiceUsageConsumerRole) == prepared.end()) {
    prepared.insert(prepared.begin(), std::string(kServiceUsageConsumerRole));
  }
  return prepared;
}

error::Result<ValidatedCreateRequest> validate_create_payload(const CreateGeeProjectPayload& payload) {
  // Filled step by step and returned only at the end, so a caller gets either a complete request
  // or an error, never a half-checked one.
  ValidatedCreateRequest request;
  auto account = validate_account(payload.account);
  if (!account) return error::fail(std::move(account.error()));
  request.account = std::move(*account);
  auto project_id = validate_project_id(payload.project_id);
  if (!project_id) return error::fail(std::move(project_id.error()));
  request.project_id = std::move(*project_id);
  // Keeps the trimmed name as the user typed it; the form that meets Google's character rule is
  // made by crm_display_name.
  auto display_name = validate_display_name(payload.display_name);
  if (!display_name) return error::fail(std::move(display_name.error()));
  request.display_name = std::move(*display_name);
  auto purpose = validate_purpose(payload.purpose);
  if (!purpose) return error::fail(std::move(purpose.error()));
  request.purpose = std::move(*purpose);
  request.permission_template_id = support::trim_unicode(payload.permission_template_id);
  if (request.permission_template_id.empty()) {
    return gcloud_failure(fmt::format("字段 `{}` 不能为空", "permissionTemplateId"));
  }
  auto roles = prepare_roles(payload.roles);
  if (!roles) return error::fail(std::move(roles.error()));
  request.roles = std::move(*roles);
  auto apis = validate_enabled_apis(payload.enabled_apis);
  if (!apis) return error::fail(std::move(apis.error()));
  request.apis = std::move(*apis);
  auto billing = normalize_optional_billing_id(payload.billing_account_id);
  if (!billing) return error::fail(std::move(billing.error()));
  request.billing_account_id = std::move(*billing);
  return request;
}

}  // namespace add_projects
}  // namespace tessellar::gee
