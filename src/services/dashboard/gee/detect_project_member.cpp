/*
 * Turns a project's access policy, which lists members under each role, into a list of members
 * with their roles. The call checks the project id, prepares credentials, client and token, then
 * posts getIamPolicy. find_policy locates the policy in the reply, gather_members inverts its
 * bindings, and classify_member splits each member text into a kind and a principal before the
 * final sort. A failure at any of these steps returns an error, whereas single bindings or members
 * that cannot be read are skipped.
 */
#include "services/dashboard/gee/detect_project_member.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logs/logger.hpp"
#include "services/dashboard/gee/detect_gee_task.hpp"
#include "services/dashboard/gee/gcloud_failure.hpp"
#include "services/dashboard/gee/google/google_auth.hpp"
#include "services/dashboard/gee/google/google_reply.hpp"
#include "support/endpoints.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "toolchain/toolchain_paths.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::gee::DetectGeeProjectMembersPayload, field("projectId", &R::project_id));

TESSELLAR_JSON_ENUM(tessellar::gee::GeeProjectMemberKind, enum_text(R::User, "user"), enum_text(R::Group, "group"),
                    enum_text(R::ServiceAccount, "serviceAccount"), enum_text(R::Domain, "domain"),
                    enum_text(R::Principal, "principal"), enum_text(R::PrincipalSet, "principalSet"),
                    enum_text(R::AllUsers, "allUsers"), enum_text(R::AllAuthenticatedUsers, "allAuthenticatedUsers"),
                    enum_text(R::Unknown, "unknown"));

TESSELLAR_JSON_RECORD(tessellar::gee::GeeProjectMemberSummary, field("member", &R::member), field("kind", &R::kind),
                      field("principal", &R::principal), field("roles", &R::roles));

TESSELLAR_JSON_RECORD(tessellar::gee::DetectGeeProjectMembersResult, field("projectId", &R::project_id),
                      field("account", &R::account), field("members", &R::members),
                      field("bindingCount", &R::binding_count));

namespace tessellar::gee {
namespace {

using error::AppError;
using Kind = GeeProjectMemberKind;

constexpr std::string_view kDetectProjectMemberLog = "detect_project_member";

// Each prefix ends with its colon, so "principal:" cannot match a "principalSet:" member and the
// order of the entries does not matter. The match is case-sensitive.
constexpr std::array<std::pair<std::string_view, Kind>, 6> kPrefixes{{
    {"user:", Kind::User},
    {"group:", Kind::Group},
    {"serviceAccount:", Kind::ServiceAccount},
    {"domain:", Kind::Domain},
    {"principal:", Kind::Principal},
    {"principalSet:", Kind::PrincipalSet},
}};

// The policy: the body itself when it has bindings or an etag, else its `policy` member.
const support::Json* find_policy(const support::Json& body) {
  if (!body.is_object()) return nullptr;
  // An etag alone is enough, since a policy without bindings would otherwise be reported as
  // missing. The returned pointer refers into body, which must outlive it.
  if (body.contains("bindings") || body.contains("etag")) return &body;
  const auto policy = body.find("policy");
  return policy == body.end() ? nullptr : &*policy;
}

// Member text to its roles, in ascending byte order.
std::map<std::string, std::set<std::string>> gather_members(const support::Json& bindings) {
  // With viewer bound to [user:a, user:b] and editor to [user:a], the result is user:a with
  // {editor, viewer} and user:b with {viewer}. The set drops repeats: a role bound twice to a
  // member, even under different conditions, appears once, as conditions are not read.
  std::map<std::string, std::set<std::string>> members;
  for (const auto& binding : bindings) {
    const auto role = trimmed_text(binding, "role");
    if (!role) continue;
    const auto listed = binding.find("members");
    if (listed == binding.end() || !listed->is_array() || listed->empty()) continue;
    for (const auto& member : *listed) {
      if (!member.is_string()) continue;
      const auto trimmed = support::trim_unicode(member.get_ref<const std::string&>());
      // The trimmed text is the key, so two spellings that differ only in outer blanks share one
      // entry.
      if (!trimmed.empty()) members[std::string(trimmed)].insert(*role);
    }
  }
  return members;
}

}  // namespace

// The two fixed names are compared whole because they have no prefix. Otherwise "group:team" gives
// Group and "team", while a text with no known prefix, such as one starting with "deleted:", gives
// Unknown and the whole text.
std::pair<GeeProjectMemberKind, std::string> classify_member(std::string_view member) {
  if (member == "allAuthenticatedUsers") return {Kind::AllAuthenticatedUsers, std::string(member)};
  if (member == "allUsers") return {Kind::AllUsers, std::string(member)};
  // The shortest prefix, "user:", has 5 bytes, so nothing shorter can match.
  if (member.size() < 5) return {Kind::Unknown, std::string(member)};
  for (const auto& [prefix, kind] : kPrefixes) {
    if (!member.starts_with(prefix)) continue;
    const auto rest = support::trim_unicode(member.substr(prefix.size()));
    // A bare "group:" keeps its kind and uses the whole text as principal, so a non-empty member
    // never gets an empty principal.
    return {kind, std::string(rest.empty() ? member : rest)};
  }
  return {Kind::Unknown, std::string(member)};
}

error::Result<DetectGeeProjectMembersResult> detect_gee_project_members(const DetectGeeProjectMembersPayload& payload) {
  // Use the validated, trimmed id from here on, not the payload's text. It goes into the request
  // path unescaped, which its alphabet of a-z, 0-9 and '-' allows.
  auto project_id = validate_project_id(payload.project_id);
  if (!project_id) return error::fail(std::move(project_id.error()));
  auto credentials = load_adc_credentials(toolchain::tessellar_data_dir());
  if (!credentials) return error::fail(std::move(credentials.error()));
  DetectGeeProjectMembersResult result;
  result.project_id = *project_id;
  result.account = support::non_blank_trimmed(credentials->account.value_or(""));
  auto client = http_client_with_timeout(support::timings().google_request_timeout);
  if (!client) return error::fail(std::move(client.error()));
  auto token = get_access_token_for_adc(*credentials);
  if (!token) return error::fail(std::move(token.error()));

  support::HttpRequest request;
  request.method = support::HttpMethod::Post;
  request.url =
      fmt::format("{}/{}:getIamPolicy", support::endpoints().cloud_resource_manager + "/v3/projects", *project_id);
  request.bearer_token = *token;
  request.headers = {{"Content-Type", "application/json"}};
  // getIamPolicy is a POST whose body holds only options; the empty object sets none.
  request.body = "{}";
  auto response = client->send(request);
  if (!response) return gcloud_failure(fmt::format("请求 {} 网络失败: {}", request.url, response.error()));
  const support::Json body = json_or_empty_object(response->body);
  if (!is_success_status(response->status)) {
    return gcloud_failure(fmt::format("读取项目 IAM 策略失败 (HTTP {}): {}", support::status_text(response->status),
                                      google_error_message(body).value_or("unknown error")));
  }
  const support::Json* policy = find_policy(body);
  if (policy == nullptr) return gcloud_failure("IAM 响应缺少 policy / bindings");
  // find_policy returns a "policy" member whatever its type, so a null or a text is refused here.
  if (!policy->is_object()) return gcloud_failure("IAM bindings 格式异常");
  // An empty policy comes back with its etag and no bindings at all: no members.
  if (const auto bindings = policy->find("bindings"); bindings != policy->end()) {
    if (!bindings->is_array()) return gcloud_failure("IAM bindings 格式异常");
    // Counts the bindings as received, including those gather_members skips. The size is capped
    // before the cast so that it cannot wrap.
    result.binding_count = static_cast<std::uint32_t>(std::min<std::size_t>(bindings->size(), UINT32_MAX));
    for (auto& [member, roles] : gather_members(*bindings)) {
      auto [kind, principal] = classify_member(member);
      result.members.push_back(
          {member, kind, std::move(principal), std::vector<std::string>(roles.begin(), roles.end())});
    }
  }
  // gather_members yields ascending member text, which would put "domain:x" before "user:b";
  // comparing the kind first puts the user ahead, in enum order. Within a kind the principal
  // decides, then the member text, which is unique: "group:a" and "group: a" share the principal
  // "a".
  std::stable_sort(result.members.begin(), result.members.end(),
                   [](const GeeProjectMemberSummary& a, const GeeProjectMemberSummary& b) {
                     return std::tie(a.kind, a.principal, a.member) < std::tie(b.kind, b.principal, b.member);
                   });
  logs::info(kDetectProjectMemberLog, "项目成员探测完成 project_id={} members={} bindings={}", result.project_id,
             result.members.size(), result.binding_count);
  return result;
}

}  // namespace tessellar::gee
