/*
 * Creates a Cloud project under a suitable organisation and ties it to a billing account.
 * resolve_organization_id picks the parent, asking Google which organisations permit creation;
 * create_project_and_wait sends the request and hands an unfinished operation to
 * wait_for_operation. The two billing functions check an account and link it to the project, which
 * must exist by then. Each function takes the client and token from its caller and keeps no state
 * between calls. Requests without a reply and refused statuses become errors, except during the
 * organisation search, which tolerates refusals.
 */
#include "services/dashboard/gee/projects/project_resource.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logs/logger.hpp"
#include "services/dashboard/gee/google/google_json_sender.hpp"
#include "services/dashboard/gee/google/google_reply.hpp"
#include "services/dashboard/gee/projects/operation_wait.hpp"
#include "services/dashboard/gee/projects/project_rules.hpp"
#include "support/endpoints.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"

namespace tessellar::gee::add_projects {
namespace {

using support::HttpMethod;
using support::Json;

// Used both in the question to Google and to find the permission in the answer, so the two cannot
// drift apart.
constexpr std::string_view kCreatePermission = "resourcemanager.projects.create";
constexpr std::string_view kOrganizationPrefix = "organizations/";

error::Result<GoogleJsonReply> send(support::HttpClient& client, HttpMethod method, const std::string& url,
                                    const std::string& access_token, const std::optional<Json>& body = std::nullopt) {
  return send_json_with_quota(client, method, url, access_token, body, std::nullopt);
}

// The ids of the organisations of one search answer, in order.
std::vector<std::string> organization_ids(const Json& answer) {
  std::vector<std::string> ids;
  const auto organizations = answer.find("organizations");
  if (organizations == answer.end() || !organizations->is_array()) return ids;
  for (const auto& organization : *organizations) {
    const auto name = string_at(organization, "/name");
    if (!name || name->size() <= 13 || !name->starts_with(kOrganizationPrefix)) continue;
    // "organizations/42" gives "42"; a name with nothing but spaces after the prefix is dropped.
    const auto id = support::trim_unicode(std::string_view(*name).substr(kOrganizationPrefix.size()));
    if (!id.empty()) ids.emplace_back(id);
  }
  return ids;
}

// The organisations of the first search page that allow creating projects.
error::Result<std::optional<std::vector<std::string>>> creatable_organizations(support::HttpClient& client,
                                                                               const std::string& access_token) {
  auto reply =
      send(client, HttpMethod::Post, crm_v3_url() + "/organizations:search", access_token, Json{{"pageSize", 20}});
  if (!reply) return error::fail(std::move(reply.error()));
  // A refused search is no reason to stop: the caller goes on without an organisation. A request
  // that brought no reply has already failed above.
  if (!is_success_status(reply->status)) {
    logs::warn(kLogTarget, "组织探测失败 HTTP {}: {}，按无组织继续", http_status_text(reply->status),
               google_error_message(reply->body).value_or("unknown"));
    return std::optional<std::vector<std::string>>();
  }
  std::vector<std::string> candidates;
  for (const auto& id : organization_ids(reply->body)) {
    // One request per organisation found. A failed test skips that organisation and leaves the
    // others in play, unlike the test of a hint, whose failure ends the resolution.
    auto allowed = organization_allows_project_create(client, access_token, id);
    if (!allowed) {
      logs::warn(kLogTarget, "检测组织 {} 权限失败: {}，跳过", id, error::display_text(allowed.error()));
    } else if (*allowed) {
      candidates.push_back(id);
    } else {
      logs::info(kLogTarget, "组织 {} 无 projects.create，跳过", id);
    }
  }
  return std::optional(std::move(candidates));
}

// Where the create operation is read: an address Google spelled out only under the Resource
// Manager's root, a relative name under its v3 root.
error::Result<std::string> create_operation_url(const std::string& name) {
  if (name.starts_with("http")) return operation_address_under(name, support::endpoints().cloud_resource_manager);
  // Both relative forms meet at one address: "operations/abc" and "abc" each become the v3 root
  // followed by "/operations/abc".
  if (name.starts_with("operations/")) return crm_v3_url() + "/" + name;
  return crm_v3_url() + "/operations/" + name;
}

}  // namespace

// Asks Google which of the listed permissions the token's holder has on the organisation. False
// means the permission is not held; an error means the question could not be answered.
error::Result<bool> organization_allows_project_create(support::HttpClient& client, const std::string& access_token,
                                                       const std::string& organization_id) {
  auto reply = send(client, HttpMethod::Post,
                    fmt::format("{}/organizations/{}:testIamPermissions", crm_v3_url(), organization_id), access_token,
                    Json{{"permissions", Json::array({kCreatePermission})}});
  if (!reply) return error::fail(std::move(reply.error()));
  if (!is_success_status(reply->status)) return gcloud_failure(http_failure_text("testIamPermissions 失败", *reply));
  const auto permissions = reply->body.find("permissions");
  // Google leaves the list out when none of the asked permissions is held, so its absence is a
  // plain no.
  if (permissions == reply->body.end() || !permissions->is_array()) return false;
  return std::any_of(permissions->begin(), permissions->end(),
                     [](const Json& permission) { return permission.is_string() && permission == kCreatePermission; });
}

// Settles the parent organisation in three stages: a hint that permits creation is used directly,
// otherwise a single permitted candidate is taken, and no candidate gives an empty optional.
// Several candidates are refused, since choosing one would place the project arbitrarily. A blank
// hint counts as none.
error::Result<std::optional<std::string>> resolve_organization_id(support::HttpClient& client,
                                                                  const std::string& access_token,
                                                                  const std::optional<std::string>& hint) {
  std::optional<std::string> cleaned_hint;
  if (hint && !support::trim_unicode(*hint).empty()) {
    std::string_view text = support::trim_unicode(*hint);
    // The hint may be a bare id or a full name: "organizations/ 42" and "42" both become "42". The
    // second trim removes spaces that stood behind the prefix.
    if (text.starts_with(kOrganizationPrefix)) text = support::trim_unicode(text.substr(kOrganizationPrefix.size()));
    // Reached when the hint was the prefix alone; it is refused rather than treated as absent,
    // because something was entered.
    if (text.empty()) return gcloud_failure("组织 ID hint 无效");
    cleaned_hint = std::string(text);
    auto allowed = organization_allows_project_create(client, access_token, *cleaned_hint);
    // A failed test is not a no: falling back to detection here could choose another organisation
    // than the one asked for.
    if (!allowed) return error::fail(std::move(allowed.error()));
    if (*allowed) {
      logs::info(kLogTarget, "使用已校验的组织 hint={}", *cleaned_hint);
      return cleaned_hint;
    }
    logs::warn(kLogTarget, "组织 hint={} 缺少 projects.create，回退自动探测", *cleaned_hint);
  }
  auto candidates = creatable_organizations(client, access_token);
  if (!candidates) return error::fail(std::move(candidates.error()));
  // A refused search and a search without permitted organisations end alike, and the project is
  // then created without a parent.
  if (!*candidates || (*candidates)->empty()) return std::optional<std::string>();
  const auto& found = **candidates;
  if (found.size() == 1) return std::optional(found.front());
  if (cleaned_hint && std::find(found.begin(), found.end(), *cleaned_hint) != found.end()) return cleaned_hint;
  return gcloud_failure(
      fmt::format("检测到多个可创建项目的组织（{}），请在设置 → 谷歌云中选择组织后再试", fmt::join(found, ", ")));
}

// Sends the create request and returns once the operation behind it has ended. A 2xx reply means
// just that Google took the request, so the operation's own verdict decides.
error::Result<void> create_project_and_wait(support::HttpClient& client, const std::string& access_token,
                                            const std::string& project_id, const std::string& display_name,
                                            const std::optional<std::string>& organization_id,
                                            const std::string& purpose, CreateReporter& reporter) {
  // The "tessellar-purpose" label is what later allows the deletion: ensure_created_by_tessellar
  // looks for a key with that beginning, so renaming it outside "tessellar-" would make new
  // projects undeletable here.
  Json body{{"projectId", project_id},
            {"displayName", crm_display_name(support::trim_unicode(display_name), project_id)},
            {"labels", {{"tessellar-purpose", purpose_label_value(purpose)}}}};
  // The member is left out altogether when there is no organisation, instead of being sent empty.
  if (organization_id) body["parent"] = "organizations/" + *organization_id;
  auto reply = send(client, HttpMethod::Post, crm_v3_url() + "/projects", access_token, body);
  if (!reply) return error::fail(std::move(reply.error()));
  if (!is_success_status(reply->status)) return gcloud_failure(http_failure_text("创建项目失败", *reply));
  // An operation already done in the reply needs no polling, and its name is not required.
  if (operation_done(reply->body)) return check_operation_error(reply->body);

  const auto name = trimmed_text(reply->body, "name");
  // Without a name there is no address to poll, so the outcome cannot be followed even though the
  // request was accepted.
  if (!name) return gcloud_failure("创建项目响应缺少 operation.name");
  auto url = create_operation_url(*name);
  if (!url) return error::fail(std::move(url.error()));
  const auto limit = support::timings().project_create_wait_limit;
  // The values are given by position: progress key, floor, cap, limit, timeout text and read
  // failure. The lambda may hold limit and name by reference because the wait finishes before this
  // function returns.
  return wait_for_operation(client, access_token, *url, reporter,
                            {"正在等待项目创建完成…", 0.15, 0.449, limit,
                             [&] {
                               return fmt::format("等待项目创建超时（{}s），operation={}",
                                                  std::chrono::duration_cast<std::chrono::seconds>(limit).count(),
                                                  *name);
                             },
                             "轮询项目创建状态失败"});
}

// Checks that the account can be read and is not closed, before a project is tied to it.
error::Result<void> ensure_billing_account_open(support::HttpClient& client, const std::string& access_token,
                                                const std::string& billing_account_id) {
  auto reply = send(client, HttpMethod::Get,
                    fmt::format("{}/billingAccounts/{}", cloud_billing_v1_url(), billing_account_id), access_token);
  if (!reply) return error::fail(std::move(reply.error()));
  if (!is_success_status(reply->status)) return gcloud_failure(http_failure_text("结算账号不可用或无权访问", *reply));
  const auto open = reply->body.find("open");
  // Only an explicit false refuses; a reply without "open" passes. The linking below is stricter
  // and demands an explicit true.
  if (open != reply->body.end() && open->is_boolean() && !open->get<bool>()) {
    return gcloud_failure(fmt::format("结算账号 `{}` 已关闭，无法绑定到新项目", billing_account_id));
  }
  return {};
}

// Links the account with a PUT, which also replaces a link the project already had.
error::Result<void> update_project_billing(support::HttpClient& client, const std::string& access_token,
                                           const std::string& project_id, const std::string& billing_account_id) {
  auto reply =
      send(client, HttpMethod::Put, fmt::format("{}/projects/{}/billingInfo", cloud_billing_v1_url(), project_id),
           access_token, Json{{"billingAccountName", "billingAccounts/" + billing_account_id}});
  if (!reply) return error::fail(std::move(reply.error()));
  if (!is_success_status(reply->status)) return gcloud_failure(http_failure_text("绑定结算账号失败", *reply));
  const auto enabled = reply->body.find("billingEnabled");
  // A 2xx reply is not enough: Google may store the link while billing stays disabled, so a
  // missing or false value fails the step.
  if (enabled == reply->body.end() || !enabled->is_boolean() || !enabled->get<bool>()) {
    return gcloud_failure("绑定结算账号后 billingEnabled 仍为 false");
  }
  return {};
}

}  // namespace tessellar::gee::add_projects
