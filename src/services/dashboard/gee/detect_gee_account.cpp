/*
 * Finds out who is signed in to the private gcloud setup and which organisations that account can
 * use, then carries the answer into the stored settings. Detection needs ADC credentials first,
 * turns them into an access token, and uses that token for the user-information fallback, the
 * organisation search and one permission check per organisation. Account lookup goes from local
 * data to child processes. Organisation failures are logged and lower the `organizations_listed`
 * flag instead of failing the call, and that flag decides later whether stored organisations are
 * replaced.
 */
#include "services/dashboard/gee/detect_gee_account.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/models.hpp"
#include "logs/logger.hpp"
#include "services/dashboard/gee/google/google_auth.hpp"
#include "services/dashboard/gee/google/google_reply.hpp"
#include "support/captured_run.hpp"
#include "support/endpoints.hpp"
#include "support/json_record.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "toolchain/toolchain_paths.hpp"

TESSELLAR_JSON_RECORD(tessellar::gee::GeeOrganizationSummary, field("organizationId", &R::organization_id),
                      field("displayName", &R::display_name), field("directoryCustomerId", &R::directory_customer_id),
                      field("canCreateProjects", &R::can_create_projects));

TESSELLAR_JSON_RECORD(tessellar::gee::GeeAccountDetectResult, field("isLog", &R::is_log), field("account", &R::account),
                      field("username", &R::username), field("organization", &R::organization),
                      field("organizations", &R::organizations), field("canCreateProjects", &R::can_create_projects));

namespace tessellar::gee {
namespace {

namespace fs = std::filesystem;
using error::AppError;

constexpr std::string_view kDetectGeeAccountLog = "tessellar_lib::services::dashboard::gee::detect_gee_account";
// Sent as the permission to test and compared with the reply, so both sides stay in step.
constexpr std::string_view kCreatePermission = "resourcemanager.projects.create";
// A listing that keeps naming a next page (a looping token) ends here.
constexpr int kOrganizationPageBudget = 50;

// The program reads the token from standard input so it never shows in a process listing.
constexpr std::string_view kUserinfoProgram = R"py(import json
import sys
import urllib.request

URL = __USERINFO_URL__
TIMEOUT = __TIMEOUT_SECONDS__

def text(value):
    return (value or "").strip()

try:
    token = sys.stdin.read().strip()
    request = urllib.request.Request(URL, headers={"Authorization": "Bearer " + token})
    with urllib.request.urlopen(request, timeout=TIMEOUT) as response:
        answer = json.loads(response.read().decode("utf-8"))
    print(json.dumps({"ok": True, "email": text(answer.get("email")), "name": text(answer.get("name"))}))
except Exception as exc:
    print(json.dumps({"ok": False, "error": str(exc)}))
sys.exit(0)
)py";

// An account with the name to show for it. Only the user-information script can supply
// `display_name`; the other sources leave it unset and the caller derives a user name from the
// account.
struct FoundAccount {
  std::string account;
  std::optional<std::string> display_name;
};

// Replaces the first occurrence only, which is enough because each placeholder stands once in the
// program. Text without the placeholder comes back unchanged.
std::string replaced(std::string text, std::string_view placeholder, std::string_view value) {
  if (const auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), value);
  return text;
}

// Trims before checking and returns the trimmed copy, so what callers keep is exactly what was
// validated.
std::optional<std::string> valid_account(std::string_view text) {
  const auto trimmed = support::trim_unicode(text);
  if (!is_valid_google_account(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

// Runs the private gcloud with the arguments within its limit; none on an unsuccessful exit.
// `step` names the query in the failure texts ("读取 gcloud account").
error::Result<std::optional<std::string>> gcloud_output(const fs::path& data_dir, std::vector<std::string> args,
                                                        std::string_view step) {
  auto command = toolchain::prepare_gcloud_command(data_dir);
  if (!command) return error::fail(std::move(command.error()));
  std::string command_line = "gcloud";
  // The readable command line is put together before `args` is moved into the command; it is
  // needed for the timeout message.
  for (const auto& arg : args) command_line += " " + arg;
  command->args = std::move(args);
  const auto limit = support::timings().gee_account_gcloud_limit;
  auto run = support::run_captured(std::move(*command), support::RunLimits{limit});
  // Three outcomes are kept apart: failing to run or running too long is an error that stops the
  // detection, a non-zero exit is "no answer" and lets the next source try, and exit 0 gives the
  // normalised output, which may be empty.
  if (!run) return error::fail(AppError::gcloud(fmt::format("{}失败: {}", step, run.error().detail)));
  if (run->timed_out) {
    return error::fail(AppError::gcloud(fmt::format("{}超时: {}", step, support::ran_too_long(command_line, limit))));
  }
  if (run->exit_status != 0) return std::optional<std::string>();
  return std::optional(toolchain::normalize_output(run->standard_output));
}

// The first active entry with a valid account, else the first entry with one.
std::optional<std::string> account_from_auth_list(const std::string& output) {
  auto parsed = support::parse_json(output);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  // Remembers the first valid account as a fallback while the loop goes on looking for an active
  // one. With entries A (inactive), B (active), the result is B; with no active entry it is A.
  std::optional<std::string> first_valid;
  for (const auto& entry : *parsed) {
    if (!entry.is_object()) continue;
    const auto account_field = entry.find("account");
    if (account_field == entry.end() || !account_field->is_string()) continue;
    auto account = valid_account(account_field->get_ref<const std::string&>());
    if (!account) continue;
    const auto status = entry.find("status");
    // A status that is missing or not text does not rule the entry out, it only keeps it from
    // being preferred. The comparison ignores surrounding space and ASCII case, so " active "
    // counts.
    if (status != entry.end() && status->is_string() &&
        support::equals_ignore_ascii_case(support::trim_unicode(status->get_ref<const std::string&>()), "ACTIVE")) {
      return account;
    }
    if (!first_valid) first_valid = std::move(account);
  }
  return first_valid;
}

// The last source, so it is lenient: no Python, a failed start, unreadable output or a refused
// request all give none. Only a timeout is reported as an error.
error::Result<std::optional<FoundAccount>> account_from_userinfo_script(const fs::path& data_dir,
                                                                        const std::string& token) {
  const fs::path python = toolchain::python_bin(data_dir);
  if (!support::is_existing_file(python)) return std::nullopt;
  support::SpawnOptions command;
  command.program = python;
  command.args = {"-c", userinfo_script()};
  const auto limit = support::timings().userinfo_script_limit;
  // The program reads its input to the end and strips it, so the added newline does not become
  // part of the token.
  auto run = support::run_captured_with_input(std::move(command), token + "\n", support::RunLimits{limit});
  if (!run) return std::nullopt;
  if (run->timed_out) {
    return error::fail(AppError::gcloud("读取 Google 用户信息超时: " + support::ran_too_long("用户信息脚本", limit)));
  }
  auto answer = support::parse_json(toolchain::normalize_output(run->standard_output));
  if (!answer || !answer->is_object()) return std::nullopt;
  const auto ok = answer->find("ok");
  // The program exits with 0 even when its request failed, so the "ok" flag in the answer, not the
  // exit status, tells success.
  if (ok == answer->end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  auto email = trimmed_text(*answer, "email");
  if (!email || !is_valid_google_account(*email)) return std::nullopt;
  return FoundAccount{std::move(*email), trimmed_text(*answer, "name")};
}

// The four sources in order; the first valid account ends the search.
error::Result<std::optional<FoundAccount>> find_account(const fs::path& data_dir, const AdcCredentials& credentials,
                                                        const std::string& token) {
  // Needs no child process, so it comes first. A missing account becomes the empty text, which is
  // then put through the same validity check.
  if (auto account = valid_account(credentials.account.value_or(""))) {
    return std::optional(FoundAccount{std::move(*account), std::nullopt});
  }
  // The result has two layers: the outer one is an error that ends the search, the inner one is
  // empty when gcloud exited unsuccessfully and the next source should be tried.
  auto configured = gcloud_output(data_dir, {"config", "get-value", "account", "--quiet"}, "读取 gcloud account ");
  if (!configured) return error::fail(std::move(configured.error()));
  if (*configured) {
    if (auto account = valid_account(**configured))
      return std::optional(FoundAccount{std::move(*account), std::nullopt});
  }
  auto listed = gcloud_output(data_dir, {"auth", "list", "--format=json", "--quiet"}, "列出 gcloud 账号");
  if (!listed) return error::fail(std::move(listed.error()));
  // Empty output is skipped here instead of being given to the JSON reader.
  if (*listed && !(*listed)->empty()) {
    if (auto account = account_from_auth_list(**listed)) {
      return std::optional(FoundAccount{std::move(*account), std::nullopt});
    }
  }
  return account_from_userinfo_script(data_dir, token);
}

support::HttpRequest json_post(std::string url, const std::string& token, const support::Json& body) {
  support::HttpRequest request;
  request.method = support::HttpMethod::Post;
  request.url = std::move(url);
  request.bearer_token = token;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = support::dump_compact(body);
  return request;
}

// Answers false for every kind of failure as well as for a real refusal, with a warning in the log
// for network, parse and HTTP failures. One organisation that cannot be checked therefore does not
// stop the listing.
bool can_create_projects(support::HttpClient& client, const std::string& token, const std::string& organization_id) {
  const std::string url =
      fmt::format("{}/organizations/{}:testIamPermissions", support::endpoints().cloud_resource_manager + "/v3",
                  support::encode_path_segment(organization_id));
  support::Json body = support::Json::object();
  body["permissions"] = support::Json::array({kCreatePermission});
  auto response = client.send(json_post(url, token, body));
  if (!response) {
    logs::warn(kDetectGeeAccountLog, "组织 {} 权限探测网络失败: {}", organization_id, response.error());
    return false;
  }
  // The body is parsed before the status is judged because the error text of an HTTP failure is
  // taken from it. A failure whose body is not JSON is logged as a parse failure instead.
  auto answer = support::parse_json(response->body);
  if (!answer) {
    logs::warn(kDetectGeeAccountLog, "组织 {} 权限探测响应解析失败: {}", organization_id, answer.error());
    return false;
  }
  if (!is_success_status(response->status)) {
    logs::warn(kDetectGeeAccountLog, "组织 {} 权限探测失败 HTTP {}: {}", organization_id,
               support::status_text(response->status), google_error_message(*answer).value_or("unknown"));
    return false;
  }
  const auto granted = answer->find("permissions");
  if (!answer->is_object() || granted == answer->end() || !granted->is_array()) return false;
  // The service answers with the subset of the tested permissions that the caller holds, so
  // finding the name in the list is the grant. A reply without a list means nothing was granted.
  for (const auto& permission : *granted) {
    if (permission.is_string() && permission.get_ref<const std::string&>() == kCreatePermission) return true;
  }
  return false;
}

// Returns none when no id can be taken from the name, and the listing skips that entry.
// "organizations/123" gives "123", a name without the prefix is used whole, and "organizations/"
// alone gives none. `can_create_projects` is left false for the caller to fill in.
std::optional<GeeOrganizationSummary> organization_summary(const support::Json& organization) {
  auto name = trimmed_text(organization, "name");
  if (!name) return std::nullopt;
  std::string_view id = *name;
  if (id.starts_with("organizations/")) id.remove_prefix(std::string_view("organizations/").size());
  id = support::trim_unicode(id);
  if (id.empty()) return std::nullopt;
  GeeOrganizationSummary summary;
  summary.organization_id = std::string(id);
  summary.display_name = trimmed_text(organization, "displayName");
  // A missing or blank customer id both end as none.
  summary.directory_customer_id =
      support::non_blank_trimmed(string_at(organization, "/owner/directoryCustomerId").value_or(""));
  return summary;
}

// Every page of the organisation search; a failure ends it with what was read. Answers whether
// the last page was reached.
bool list_organizations(support::HttpClient& client, const std::string& token,
                        std::vector<GeeOrganizationSummary>& organizations) {
  std::optional<std::string> page_token;
  for (int page = 1;; ++page) {
    support::Json body = support::Json::object();
    body["pageSize"] = 50;
    // The first request carries no token; each later one repeats the search with the token of the
    // page before.
    if (page_token) body["pageToken"] = *page_token;
    auto response =
        client.send(json_post(support::endpoints().cloud_resource_manager + "/v1/organizations:search", token, body));
    if (!response) {
      logs::warn(kDetectGeeAccountLog, "组织探测网络失败: {}", response.error());
      return false;
    }
    auto answer = support::parse_json(response->body);
    if (!answer) {
      logs::warn(kDetectGeeAccountLog, "组织探测响应解析失败: {}", answer.error());
      return false;
    }
    if (!is_success_status(response->status)) {
      logs::warn(kDetectGeeAccountLog, "组织探测失败 HTTP {}: {}", support::status_text(response->status),
                 google_error_message(*answer).value_or("unknown error"));
      return false;
    }
    const auto listed = answer->find("organizations");
    if (answer->is_object() && listed != answer->end() && listed->is_array()) {
      for (const auto& organization : *listed) {
        auto summary = organization_summary(organization);
        if (!summary) continue;
        // One further request per organisation, sent one after another, so a page of 50
        // organisations costs 51 requests in all.
        summary->can_create_projects = can_create_projects(client, token, summary->organization_id);
        organizations.push_back(std::move(*summary));
      }
    }
    page_token = trimmed_text(*answer, "nextPageToken");
    if (!page_token) return true;
    // Checked after the token, so a listing of exactly 50 pages counts as complete. When page 50
    // names another page, the organisations read so far stay in the vector but the answer is
    // false.
    if (page == kOrganizationPageBudget) {
      logs::warn(kDetectGeeAccountLog, "组织列表分页过多（>{} 页），已中止以防异常循环", kOrganizationPageBudget);
      return false;
    }
  }
}

// Picks the preferred organisation if it is in the list, else the first that allows project
// creation, else the first at all; null only for an empty list. The pointer refers into the
// vector, so it must not be used after the vector changes.
const GeeOrganizationSummary* choose_organization(const std::vector<GeeOrganizationSummary>& organizations,
                                                  const std::optional<std::string>& preferred) {
  if (organizations.empty()) return nullptr;
  if (preferred) {
    const auto wanted = support::trim_unicode(*preferred);
    for (const auto& organization : organizations) {
      // A blank preference matches nothing, and one that is no longer listed falls through to the
      // rules below.
      if (!wanted.empty() && organization.organization_id == wanted) return &organization;
    }
  }
  for (const auto& organization : organizations) {
    if (organization.can_create_projects) return &organization;
  }
  return &organizations.front();
}

// The settings hold plain strings, so absent texts become empty here;
// organization_entry_to_summary turns blank ones back into none.
config::GCloudOrganizationEntry summary_to_entry(const GeeOrganizationSummary& summary) {
  return {summary.organization_id, summary.display_name.value_or(""), summary.directory_customer_id.value_or(""),
          summary.can_create_projects};
}

}  // namespace

std::string username_from_email(std::string_view email) {
  const auto at = email.find('@');
  if (at != std::string_view::npos && at > 0) return std::string(email.substr(0, at));
  return std::string(email);
}

std::string userinfo_script() {
  const std::string url = support::endpoints().google_userinfo + "/oauth2/v3/userinfo";
  // Converted to fractional seconds because Python's urlopen takes its timeout in seconds; 1500 ms
  // would be written into the program as 1.5.
  const auto timeout = std::chrono::duration<double>(support::timings().userinfo_request_timeout).count();
  // A JSON string literal is a valid Python string literal.
  std::string program = replaced(std::string(kUserinfoProgram), "__USERINFO_URL__", support::dump_compact(url));
  return replaced(std::move(program), "__TIMEOUT_SECONDS__", fmt::format("{}", timeout));
}

error::Result<GeeAccountDetectResult> detect_gee_account_with_preferred_org(
    const std::optional<std::string>& preferred_organization) {
  const fs::path data_dir = toolchain::tessellar_data_dir();
  logs::info(kDetectGeeAccountLog, "开始探测私有 gcloud 账号…");
  auto credentials = load_adc_credentials_optional(data_dir);
  if (!credentials) return error::fail(std::move(credentials.error()));
  // Having no credentials is a normal answer, not an error: the default result has `is_log` false,
  // which makes apply_detect_result_to_gcloud clear the session's fields.
  if (!*credentials) {
    logs::info(kDetectGeeAccountLog, "私有 gcloud 未登录（无 ADC 凭证）");
    return GeeAccountDetectResult{};
  }
  auto client = http_client_with_timeout(support::timings().google_request_timeout);
  if (!client) return error::fail(std::move(client.error()));
  auto token = get_access_token_for_adc(**credentials);
  if (!token) return error::fail(std::move(token.error()));

  GeeAccountDetectResult result;
  // Holding a token is what counts as signed in. The flag stays true even when no source below
  // yields an account, and then `account` and `username` are simply unset.
  result.is_log = true;
  auto found = find_account(data_dir, **credentials, *token);
  if (!found) return error::fail(std::move(found.error()));
  if (*found) {
    result.account = (*found)->account;
    // Falls back to the part of the account before the '@' when the source gave no name, which is
    // the case for all but the user-information script.
    result.username = (*found)->display_name.value_or(username_from_email((*found)->account));
  }

  // The vector is filled even when the listing breaks off, so `organizations` may hold part of the
  // list while `organizations_listed` is false.
  result.organizations_listed = list_organizations(*client, *token, result.organizations);
  if (const auto* active = choose_organization(result.organizations, preferred_organization)) {
    // Copied, since `active` points into the result's own vector.
    result.organization = *active;
    result.can_create_projects = active->can_create_projects;
  } else {
    // With no organisation there is no permission check that could say no, so creation is taken as
    // possible. This also applies when the listing failed before reading any, where
    // answer_stored_organizations can work the value out again from the stored settings.
    result.can_create_projects = true;
  }

  // For the log line only: the display name if there is one, else the id, and none without an
  // active organisation.
  const auto active_name =
      result.organization
          ? std::optional(result.organization->display_name.value_or(result.organization->organization_id))
          : std::nullopt;
  logs::info(kDetectGeeAccountLog, "私有 gcloud 已登录 account={} username={} orgs={} active={} can_create={}",
             support::debug_optional(result.account), support::debug_optional(result.username),
             result.organizations.size(), support::debug_optional(active_name), result.can_create_projects);
  return result;
}

void apply_detect_result_to_gcloud(config::GCloudConfig& gcloud, const GeeAccountDetectResult& result) {
  if (!result.is_log) {
    gcloud.active_account.clear();
    gcloud.username.clear();
    gcloud.organization_id.clear();
    gcloud.organization_display_name.clear();
    gcloud.organization_directory_customer_id.clear();
    gcloud.organizations.clear();
    return;
  }
  // Written before the listing flag is looked at, because who is signed in is known even when the
  // organisations are not.
  gcloud.active_account = result.account.value_or("");
  gcloud.username = result.username.value_or("");
  // Past this point the listing was complete, so an empty list really means no organisations and
  // may overwrite the stored ones.
  if (!result.organizations_listed) return;
  gcloud.organizations.clear();
  std::transform(result.organizations.begin(), result.organizations.end(), std::back_inserter(gcloud.organizations),
                 summary_to_entry);
  // Without an active organisation an empty entry is used, so the three assignments below clear
  // the old one's fields.
  const auto entry = result.organization ? summary_to_entry(*result.organization) : config::GCloudOrganizationEntry{};
  gcloud.organization_id = entry.organization_id;
  gcloud.organization_display_name = entry.display_name;
  gcloud.organization_directory_customer_id = entry.directory_customer_id;
}

GeeOrganizationSummary organization_entry_to_summary(const config::GCloudOrganizationEntry& entry) {
  return {entry.organization_id, support::non_blank_trimmed(entry.display_name),
          support::non_blank_trimmed(entry.directory_customer_id), entry.can_create_projects};
}

// Replaces the whole organisation part of the result, including any partial list left by a listing
// that broke off; account and user name are not touched.
void answer_stored_organizations(GeeAccountDetectResult& result, const config::GCloudConfig& stored) {
  result.organizations.clear();
  std::transform(stored.organizations.begin(), stored.organizations.end(), std::back_inserter(result.organizations),
                 organization_entry_to_summary);
  result.organization.reset();
  if (!support::trim_unicode(stored.organization_id).empty()) {
    const auto listed = std::find_if(stored.organizations.begin(), stored.organizations.end(),
                                     [&stored](const config::GCloudOrganizationEntry& entry) {
                                       return entry.organization_id == stored.organization_id;
                                     });
    // Prefers the stored list's entry because it carries the create permission. If the active id
    // is not in that list, the entry is rebuilt from the separate active fields, and creation
    // counts as not allowed since nothing recorded it.
    result.organization = listed != stored.organizations.end()
                              ? organization_entry_to_summary(*listed)
                              : organization_entry_to_summary({stored.organization_id, stored.organization_display_name,
                                                               stored.organization_directory_customer_id, false});
  }
  // The same rule as in the detection: no organisation means creation is possible, otherwise the
  // active organisation decides.
  result.can_create_projects = !result.organization || result.organization->can_create_projects;
}

}  // namespace tessellar::gee
