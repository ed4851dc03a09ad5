/*
 * Changes a project's IAM policy by reading it, editing the parsed JSON in memory and sending the
 * whole document back, so the read must come first and one policy object is carried through all
 * the steps. The reply is first reduced to the bare policy; each role is then matched to a
 * binding, which takes the member, or gets a new binding. A failed read or a policy of unexpected
 * shape ends the call before anything is written. A role that cannot take the member is set aside
 * and does not stop the others.
 */
#include "services/dashboard/gee/projects/project_roles.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "services/dashboard/gee/google/google_json_sender.hpp"
#include "services/dashboard/gee/google/google_reply.hpp"

namespace tessellar::gee::add_projects {
namespace {

using support::Json;

// The policy inside a getIamPolicy answer: the answer itself when it has bindings or an etag,
// else its `policy` member.
error::Result<Json> choose_policy(Json answer) {
  // The etag alone is enough, since a policy without grants may come back as just {"etag": "..."}.
  if (answer.is_object() && (answer.contains("bindings") || answer.contains("etag"))) return answer;
  if (!answer.is_object() || !answer.contains("policy")) return gcloud_failure("IAM 响应缺少 policy / bindings");
  Json policy = std::move(answer["policy"]);
  if (!policy.is_object()) return gcloud_failure("IAM policy 不是对象");
  return policy;
}

// The pointer leads into the array itself and may dangle after a push_back, so the caller looks it
// up anew for each role. Entries that are not objects or have no text role are passed over.
Json* first_binding_of(Json& bindings, const std::string& role) {
  const auto found = std::find_if(bindings.begin(), bindings.end(), [&role](const Json& binding) {
    if (!binding.is_object()) return false;
    const auto listed = binding.find("role");
    return listed != binding.end() && listed->is_string() && *listed == role;
  });
  return found == bindings.end() ? nullptr : &*found;
}

// Whether the member holds the role once the binding has been seen to.
bool add_member(Json& binding, const std::string& member) {
  // Missing members become an empty array, while a value of another type is left untouched and
  // answered with false. A member already listed counts as held, so granting twice adds no
  // duplicate.
  if (!binding.contains("members")) binding["members"] = Json::array();
  Json& members = binding["members"];
  if (!members.is_array()) return false;
  const bool listed = std::any_of(members.begin(), members.end(),
                                  [&member](const Json& entry) { return entry.is_string() && entry == member; });
  if (!listed) members.push_back(member);
  return true;
}

}  // namespace

error::Result<IamGrantOutcome> apply_iam_roles(support::HttpClient& client, const std::string& access_token,
                                               const std::string& project_id, const std::string& account,
                                               const std::vector<std::string>& roles) {
  const std::string member = "user:" + account;
  const std::string project_url = fmt::format("{}/projects/{}", crm_v3_url(), project_id);
  auto read = send_json_with_quota(client, support::HttpMethod::Post, project_url + ":getIamPolicy", access_token,
                                   Json::object(), std::nullopt);
  if (!read) return error::fail(std::move(read.error()));
  if (!is_success_status(read->status)) return gcloud_failure(http_failure_text("读取 IAM 策略失败", *read));
  auto policy = choose_policy(std::move(read->body));
  if (!policy) return error::fail(std::move(policy.error()));
  if (!policy->contains("bindings")) (*policy)["bindings"] = Json::array();
  // A reference, so the edits below land in the policy that is sent; the policy may be moved only
  // after the loop.
  Json& bindings = (*policy)["bindings"];
  if (!bindings.is_array()) return gcloud_failure("IAM bindings 格式异常");

  IamGrantOutcome outcome;
  for (const auto& role : roles) {
    Json* binding = first_binding_of(bindings, role);
    if (binding == nullptr) {
      bindings.push_back(Json{{"members", Json::array({member})}, {"role", role}});
      outcome.granted.push_back(role);
    } else if (add_member(*binding, member)) {
      outcome.granted.push_back(role);
    } else {
      outcome.skipped.push_back(role);
    }
  }

  // The etag read earlier goes back with the policy, which lets Google refuse the write if the
  // policy has changed in between.
  auto written = send_json_with_quota(client, support::HttpMethod::Post, project_url + ":setIamPolicy", access_token,
                                      Json{{"policy", std::move(*policy)}}, std::nullopt);
  if (!written) return error::fail(std::move(written.error()));
  if (!is_success_status(written->status)) return gcloud_failure(http_failure_text("写入 IAM 策略失败", *written));
  return outcome;
}

}  // namespace tessellar::gee::add_projects
