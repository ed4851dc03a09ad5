/*
 * Checks how a project's IAM policy is turned into a list of members, and how a member string
 * splits into kind and principal. The fixture prepares a token and credentials, and the tests
 * script the policy reply and compare the result as one string or by the order of its members. The
 * project id is trimmed and validated before the network is touched; the bindings are then
 * regrouped by member, with the roles of each gathered together. The last test calls
 * classify_member directly and needs neither the fake server nor credentials.
 */
#include "services/dashboard/gee/detect_project_member.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "support/json_record.hpp"

namespace tessellar::gee {
namespace {

using testing::ScriptedAnswer;

constexpr const char* kPolicyPath = "/v3/projects/geo-lab-1:getIamPolicy";

class MemberListing : public ::testing::Test {
 protected:
  void SetUp() override {
    google.grant_token();
    testing::write_credentials(testing::credentials(" me@example.com "));
  }
  void TearDown() override { testing::expect_no_secret_logged(log); }

  // The default id is padded while kPolicyPath holds the bare form, so each test using the default
  // also shows that the id is trimmed before it enters the path.
  std::string listed(const std::string& project_id = " geo-lab-1 ") {
    auto result = detect_gee_project_members({project_id});
    return result ? support::to_json(*result).dump() : "error: " + result.error().detail;
  }

  testing::CapturedLog log;
  testing::FakeGoogle google;
};

TEST_F(MemberListing, EachMemberOnceWithItsDistinctRolesAndEveryBindingCounted) {
  // Six bindings yield two members. Ann is named under viewer, owner and viewer again, which gives
  // two roles in sorted order. The number 7 and the blank member are skipped, and Bob is left out
  // because neither of his bindings has a usable role. bindingCount still counts all six,
  // including the unusable ones and the one without members.
  google.answer(kPolicyPath, {200, R"({"version":1,"etag":"BwX","bindings":[
      {"role":"roles/viewer","members":["user:ann@x.com"," group:team@x.com "]},
      {"role":" roles/owner ","members":["user:ann@x.com",7,"  "]},
      {"role":"roles/viewer","members":["user:ann@x.com"]},
      {"members":["user:bob@x.com"]},
      {"role":"  ","members":["user:bob@x.com"]},
      {"role":"roles/editor","members":[]}
    ]})"});
  EXPECT_EQ(
      listed(),
      R"({"projectId":"geo-lab-1","account":"me@example.com","members":[)"
      R"({"member":"user:ann@x.com","kind":"user","principal":"ann@x.com","roles":["roles/owner","roles/viewer"]},)"
      R"({"member":"group:team@x.com","kind":"group","principal":"team@x.com","roles":["roles/viewer"]}],"bindingCount":6})");
  const auto sent = google.requests(kPolicyPath);
  ASSERT_EQ(sent.size(), 1u);
  // The policy is read with a POST, which needs a body even though there is nothing to ask for.
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(log.contains(logs::Level::Info, "detect_project_member",
                           "项目成员探测完成 project_id=geo-lab-1 members=2 bindings=6"));
}

TEST_F(MemberListing, MembersAreOrderedByKindThenPrincipal) {
  // The members arrive in exactly the reverse of the expected order, so none can be right by
  // keeping its place. Zed and Amy share a kind, which leaves the principal to decide between
  // them. The bindings sit under a policy key here, a second shape that is accepted.
  google.answer(kPolicyPath, {200, R"({"policy":{"bindings":[{"role":"roles/viewer","members":[
      "unknownKind:x", "allAuthenticatedUsers", "allUsers", "principalSet://goog/all", "principal://goog/one",
      "domain:x.com", "serviceAccount:svc@p.iam", "group:g@x.com", "user:zed@x.com", "user:amy@x.com"]}]}})"});
  auto result = detect_gee_project_members({"geo-lab-1"});
  ASSERT_TRUE(result.has_value()) << result.error().detail;
  std::vector<std::string> order;
  for (const auto& member : result->members) order.push_back(member.member);
  EXPECT_EQ(order,
            (std::vector<std::string>{"user:amy@x.com", "user:zed@x.com", "group:g@x.com", "serviceAccount:svc@p.iam",
                                      "domain:x.com", "principal://goog/one", "principalSet://goog/all", "allUsers",
                                      "allAuthenticatedUsers", "unknownKind:x"}));
}

TEST_F(MemberListing, PolicyShapesAndFailures) {
  struct Case {
    ScriptedAnswer answer;
    std::string outcome;
  };
  // An etag alone is enough to recognise a policy without bindings, which is an empty list and not
  // an error. A body with neither is refused, as are bindings of the wrong type. For a failing
  // status the status is reported even when the body is HTML, with "unknown error" as the message.
  const Case cases[] = {
      {{200, R"({"etag":"BwX"})"},
       R"({"projectId":"geo-lab-1","account":"me@example.com","members":[],"bindingCount":0})"},
      {{200, R"({"kind":"nothing"})"}, "error: IAM 响应缺少 policy / bindings"},
      {{200, R"({"bindings":{"role":"x"}})"}, "error: IAM bindings 格式异常"},
      {{200, R"({"policy":"text"})"}, "error: IAM bindings 格式异常"},
      {{403, testing::google_error(403, "denied")}, "error: 读取项目 IAM 策略失败 (HTTP 403 Forbidden): denied"},
      {{502, "<html>bad</html>", "text/html"}, "error: 读取项目 IAM 策略失败 (HTTP 502 Bad Gateway): unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body);
    google.answer(kPolicyPath, c.answer);
    EXPECT_EQ(listed(), c.outcome);
  }
}

TEST_F(MemberListing, AnInvalidProjectIdFailsBeforeAnyRequest) {
  // Each id breaks one rule only. This one has seven characters with its spaces but five once
  // trimmed, so the length is taken after trimming, while the message quotes the id as it was
  // given.
  EXPECT_EQ(listed(" abcde "), "error: 无效的 projectId ` abcde `：长度须为 6–30");
  EXPECT_EQ(listed("1abcdef"), "error: 无效的 projectId `1abcdef`：须以小写字母开头");
  EXPECT_EQ(listed("abcdef-"), "error: 无效的 projectId `abcdef-`：不能以 `-` 结尾");
  EXPECT_EQ(listed("abc_def"), "error: 无效的 projectId `abc_def`：仅允许 a-z / 0-9 / `-`");
  EXPECT_TRUE(google.all_requests().empty());
}

TEST(ClassifyMember, KindAndPrincipalOfEachForm) {
  struct Case {
    const char* member;
    GeeProjectMemberKind kind;
    const char* principal;
  };
  using K = GeeProjectMemberKind;
  const Case cases[] = {
      {"user:ann@x.com", K::User, "ann@x.com"},
      {"user:", K::User, "user:"},
      {"user:  ann@x.com", K::User, "ann@x.com"},
      {"group:g@x.com", K::Group, "g@x.com"},
      {"serviceAccount:svc@p.iam", K::ServiceAccount, "svc@p.iam"},
      {"domain:x.com", K::Domain, "x.com"},
      {"principal://iam/one", K::Principal, "//iam/one"},
      {"principalSet://iam/all", K::PrincipalSet, "//iam/all"},
      {"allUsers", K::AllUsers, "allUsers"},
      {"allAuthenticatedUsers", K::AllAuthenticatedUsers, "allAuthenticatedUsers"},
      {"deleted:user:x@y.z", K::Unknown, "deleted:user:x@y.z"},
      {"User:ann@x.com", K::Unknown, "User:ann@x.com"},
      {"abc", K::Unknown, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const auto [kind, principal] = classify_member(c.member);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(principal, c.principal);
  }
}

}  // namespace
}  // namespace tessellar::gee
