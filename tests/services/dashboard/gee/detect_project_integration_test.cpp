/*
 * Runs detect_gee_projects against a fake Google server and compares what comes back. A test first
 * installs one standing answer or a script of successive replies for the listing path, then calls
 * the detection, and may afterwards look at the requests the fake has recorded. The fixture grants
 * a token and writes credentials before each test, and searches the captured log for secrets after
 * it. Between them the tests pin down paging, field mapping, error texts, the caps on pages and
 * reply size, and the account reported beside the projects.
 */
#include "services/dashboard/gee/detect_project.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"

namespace tessellar::gee {
namespace {

using testing::ScriptedAnswer;

constexpr const char* kProjects = "/v1/projects";

class ProjectListing : public ::testing::Test {
 protected:
  void SetUp() override {
    google.grant_token();
    testing::write_credentials();
  }
  void TearDown() override { testing::expect_no_secret_logged(log); }

  // Folds success and failure into one string, so a test that expects an error shows the whole
  // JSON when the call succeeds instead.
  std::string listed() {
    auto result = detect_gee_projects();
    return result ? support::to_json(*result).dump() : "error: " + result.error().detail;
  }

  // Declared before the fake server, so it is constructed first and outlives it.
  testing::CapturedLog log;
  testing::FakeGoogle google;
};

TEST_F(ProjectListing, AnAccountWithoutProjectsNeedsOneRequest) {
  google.answer(kProjects, {200, "{}"});
  EXPECT_EQ(listed(), R"({"account":"me@example.com","projects":[]})");
  const auto sent = google.requests(kProjects);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query_value("pageSize"), "200");
  // Counting the key tells an absent parameter from an empty one; the first request must not carry
  // a token at all.
  EXPECT_EQ(sent[0].query.count("pageToken"), 0u);
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + testing::kAccessToken);
  EXPECT_TRUE(log.contains(logs::Level::Info, "tessellar_lib::services::dashboard::gee::detect_project",
                           R"(项目探测完成 account=Some("me@example.com") count=0)"));
}

TEST_F(ProjectListing, ProjectsAreMappedInOrderAcrossPages) {
  // Of the three entries on this page only the first survives, because an id that is blank after
  // trimming counts as missing. Among its labels the number and the whitespace-only value are
  // dropped, while empty strings are kept.
  google.script(kProjects, {{200, R"({"projects":[
        {"projectId":" geo-lab-1 ","name":" Geo Lab ","projectNumber":"123","lifecycleState":"ACTIVE",
         "createTime":"2024-01-02T03:04:05Z","labels":{"tessellar-purpose":"noncommercial","blank":"  ","empty":"",
         "count":3,"earth_engine":""}},
        {"projectId":"   "},
        {"name":"no id"}
      ],"nextPageToken":" p2 "})"},
                            {200, R"({"projects":[
        {"projectId":"v3-shaped","displayName":"Shown","state":"DELETE_REQUESTED","projectNumber":456,
         "labels":{"Tessellar-purpose":"x","earth-engine":3}}
      ]})"}});
  // The second project shows the fallbacks: displayName and state stand in for name and
  // lifecycleState, and a numeric projectNumber becomes null. Its earth-engine label is dropped
  // for not being text, yet the key alone still sets earthEngineEnabled. Label keys are
  // case-sensitive, so Tessellar-purpose does not count as created by this application.
  EXPECT_EQ(
      listed(),
      R"({"account":"me@example.com","projects":[)"
      R"({"projectId":"geo-lab-1","name":"Geo Lab","projectNumber":"123","lifecycleState":"ACTIVE","createTime":"2024-01-02T03:04:05Z","labels":{"earth_engine":"","empty":"","tessellar-purpose":"noncommercial"},"earthEngineEnabled":true,"createdByTessellar":true},)"
      R"({"projectId":"v3-shaped","name":"Shown","projectNumber":null,"lifecycleState":"DELETE_REQUESTED","createTime":null,"labels":{"Tessellar-purpose":"x"},"earthEngineEnabled":true,"createdByTessellar":false}]})");
  const auto sent = google.requests(kProjects);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].query_value("pageToken"), "p2");
  EXPECT_EQ(sent[1].query_value("pageSize"), "200");
}

TEST_F(ProjectListing, APageWithoutAProjectArrayStillFollowsItsToken) {
  // An object where the array belongs is read as an empty page, so the loop goes on to the token
  // instead of failing.
  google.script(kProjects, {{200, R"({"projects":{"a":1},"nextPageToken":"next"})"},
                            {200, R"({"projects":[{"projectId":"only-one"}]})"}});
  auto result = detect_gee_projects();
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->projects.size(), 1u);
  EXPECT_EQ(result->projects[0].project_id, "only-one");
  // Without labels the answer is unknown rather than false.
  EXPECT_EQ(result->projects[0].earth_engine_enabled, std::nullopt);
}

TEST_F(ProjectListing, FailuresNameTheStatusOrTheUnreadableBody) {
  struct Case {
    ScriptedAnswer answer;
    std::string error;
  };
  const Case cases[] = {
      {{403, testing::google_error(403, "Permission denied")},
       "error: Cloud Resource Manager 请求失败 (HTTP 403 Forbidden): Permission denied"},
      {{500, R"({"error":{"code":500}})"},
       "error: Cloud Resource Manager 请求失败 (HTTP 500 Internal Server Error): unknown error"},
  };
  for (const auto& c : cases) {
    google.answer(kProjects, c.answer);
    EXPECT_EQ(listed(), c.error);
  }
  // The unreadable body wins over the status here: a 502 with HTML is reported as a parse failure,
  // and only the fixed prefix of the text is compared.
  google.answer(kProjects, {502, "<html>Bad gateway</html>", "text/html"});
  EXPECT_TRUE(listed().starts_with("error: 解析项目列表响应失败: ")) << listed();
  // A failure on a later page drops the earlier ones.
  google.script(kProjects, {{200, R"({"projects":[{"projectId":"first-one"}],"nextPageToken":"n"})"},
                            {403, testing::google_error(403, "later")}});
  EXPECT_EQ(listed(), "error: Cloud Resource Manager 请求失败 (HTTP 403 Forbidden): later");
}

TEST_F(ProjectListing, AListingThatNeverEndsOrAnOversizedReplyIsRefused) {
  // A standing answer repeats the same token for ever, so only the page cap can end the loop.
  // After 50 requests the call fails and the projects gathered so far are not returned.
  google.answer(kProjects, {200, R"({"projects":[{"projectId":"again"}],"nextPageToken":"same"})"});
  EXPECT_EQ(listed(), "error: 项目列表分页过多（>50 页），已中止以防异常循环");
  EXPECT_EQ(google.count(kProjects), 50u);

  // Trailing spaces keep the JSON valid, so size is the only ground for refusal: the 15 bytes of
  // JSON come on top of padding that already fills the limit.
  const std::string padding(kGoogleReplyByteLimit, ' ');
  google.answer(kProjects, {200, R"({"projects":[]})" + padding});
  EXPECT_EQ(listed(), "error: 请求项目列表网络失败: reply larger than 16777216 bytes");
}

TEST_F(ProjectListing, TheAccountIsReportedOnlyWhenItIsAValidAddress) {
  google.answer(kProjects, {200, "{}"});
  // Each row rewrites the credential file; for the empty account the field is left out altogether.
  // An unusable account turns into null and does not fail the listing.
  for (const auto& [account, reported] : std::vector<std::pair<std::string, std::string>>{
           {" me@example.com ", R"("me@example.com")"}, {"(unset)", "null"}, {"nobody", "null"}, {"", "null"}}) {
    testing::write_credentials(testing::credentials(account));
    EXPECT_EQ(listed(), R"({"account":)" + reported + R"(,"projects":[]})") << account;
  }
}

TEST_F(ProjectListing, WithoutCredentialsTheListingAsksToSignIn) {
  std::filesystem::remove(adc_credentials_path(testing::gee_data_dir()));
  EXPECT_EQ(listed(), "error: 未找到 gcloud ADC 凭证缓存: " +
                          support::path_text(adc_credentials_path(testing::gee_data_dir())) + "；请先登录");
  // The missing file is noticed before any traffic, so not even a token is requested.
  EXPECT_TRUE(google.all_requests().empty());
}

}  // namespace
}  // namespace tessellar::gee
