/*
 * Checks the deletion of a project from its id to the final self-check, against a fake Google
 * server. The id is validated first, then the credentials are exchanged for a token and the
 * project is read; only one that carries the application's label and is active gets a DELETE.
 * After that the project is polled until it is pending deletion or no longer visible, and one more
 * read confirms it. Two small tests cover the id and label rules alone, and the fixture runs the
 * whole sequence with shortened waits.
 */
#include "services/dashboard/gee/projects/delete_project.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "support/json_record.hpp"
#include "support/timings.hpp"

namespace tessellar::gee::delete_project {
namespace {

using namespace std::chrono_literals;
using support::Json;
using testing::ScriptedAnswer;

constexpr const char* kProject = "/v3/projects/geo-lab-1";
// Passes both gates before a deletion: the label that marks the application's own projects, and
// the active state.
constexpr const char* kLabelled = R"({"state":"ACTIVE","labels":{"tessellar-purpose":"noncommercial"}})";

TEST(DeletionProjectId, IsTrimmedAndToldByTheRuleItBreaks) {
  // Each rejected id breaks one rule: "geolb" has 5 characters where 6 are needed, while "geo_lab"
  // is long enough and fails on the underscore. Trimming comes before the check, yet the message
  // quotes the id as given, as the leading blank in " 1geolab" shows.
  const struct {
    std::string given;
    std::string expected;
  } cases[] = {
      {" geo-lab-1 ", "ok:geo-lab-1"},
      {"my-google-lab", "ok:my-google-lab"},
      {"geolb", "无效的 projectId `geolb`：长度须为 6–30"},
      {" 1geolab", "无效的 projectId ` 1geolab`：须以小写字母开头"},
      {"geolab-", "无效的 projectId `geolab-`：不能以连字符结尾"},
      {"geo_lab", "无效的 projectId `geo_lab`：仅允许 a-z / 0-9 / `-`"},
  };
  for (const auto& c : cases) {
    const auto id = validate_project_id(c.given);
    EXPECT_EQ(id ? "ok:" + *id : id.error().detail, c.expected);
  }
}

TEST(DeletionLabels, OnlyAKeyBeginningWithTheApplicationsPrefixCounts) {
  // The key decides and its value is ignored, so "owner":"tessellar" does not count. Labels that
  // are an array instead of an object are treated as having none, even if the right text is in
  // them.
  const struct {
    const char* project;
    bool passes;
  } cases[] = {
      {R"({"labels":{"tessellar-other":"x"}})", true},
      {R"({"labels":{"owner":"tessellar"}})", false},
      {R"({"labels":["tessellar-purpose"]})", false},
      {"{}", false},
  };
  for (const auto& c : cases) {
    const auto verdict = ensure_created_by_tessellar(Json::parse(c.project), "geo-lab-1");
    EXPECT_EQ(verdict.has_value(), c.passes) << c.project;
    if (!verdict) {
      EXPECT_EQ(verdict.error().detail,
                "项目 `geo-lab-1` 不是由 Tessellar 创建的（缺少 tessellar-* labels），拒绝删除");
    }
  }
  // lifecycleState is consulted only when state is absent. A state that is present but not a text,
  // such as 5, gives an empty result and does not fall through to the other member.
  EXPECT_EQ(lifecycle_state(Json::parse(R"({"lifecycleState":" DELETE_REQUESTED "})")), "DELETE_REQUESTED");
  EXPECT_EQ(lifecycle_state(Json::parse(R"({"state":5,"lifecycleState":"ACTIVE"})")), "");
}

class ProjectDeletion : public ::testing::Test {
 protected:
  void SetUp() override {
    support::Timings fast;
    fast.google_operation_poll = 1ms;
    // Bounds the case in which the deletion is never confirmed. The timeout message counts whole
    // seconds, so 200 ms appears there as 0s.
    fast.project_delete_wait_limit = 200ms;
    // With no spacing, repeated progress messages are not held back, and the wait test can count
    // one event for each poll.
    fast.task_progress_repeat_spacing = 0ms;
    support::override_timings(fast);
    google.grant_token();
    testing::write_credentials();
  }
  void TearDown() override {
    testing::expect_no_secret_logged(log);
    support::override_timings({});
  }

  // Passes the id with blanks around it, so each run also covers trimming. Success and failure
  // both come back as text, which lets one comparison serve either.
  std::string deleted() {
    DeleteReporter reporter(events.emitter(), "delete-gee-project-geo-lab-1", "delete", kLogTarget);
    const auto result = delete_gee_project_with_progress(reporter, " geo-lab-1 ");
    return result ? support::to_json(*result).dump() : "error: " + result.error().detail;
  }
  // Compared as text with the dumped result, so the order of the members and the absence of spaces
  // matter. The doubled braces are how fmt writes a single one.
  static std::string result(const char* state, bool already_pending) {
    return fmt::format(R"({{"projectId":"geo-lab-1","lifecycleState":"{}","clearedLocalCurrentProject":false,)"
                       R"("alreadyPendingDeletion":{}}})",
                       state, already_pending);
  }

  testing::CapturedLog log;
  testing::EventRecorder events;
  testing::FakeGoogle google;
};

TEST_F(ProjectDeletion, EndsByTheProjectsStateAndTheAnswersOfGoogle) {
  // The label is checked before the state: a pending project without it is refused, not reported
  // as pending. It matters at the first read only, since later answers without labels are
  // accepted. A 403 or 404 means not visible, which at the first read ends the run as already
  // pending, with no DELETE sent, and after the deletion counts as confirmation. States are
  // compared without regard to case.
  const struct {
    const char* name;
    // One answer per GET, and the last one repeats. A full run uses three: the first read, the
    // wait's poll and the self-check, so two entries are enough when the last two agree.
    std::vector<ScriptedAnswer> reads;
    // A 404 here does not end the run; the wait and the self-check still decide the outcome.
    ScriptedAnswer deletion;
    std::string expected;
    // Left empty where the number of polls depends on timing; the sequence is then not compared.
    std::vector<std::string> methods;
  } cases[] = {
      {"deleted, then confirmed",
       {{200, kLabelled}, {200, R"({"state":"DELETE_REQUESTED","labels":{}})"}},
       {200, "{}"},
       result("DELETE_REQUESTED", false),
       {"GET", "DELETE", "GET", "GET"}},
      {"no state member at all, then gone",
       {{200, R"({"labels":{"tessellar-purpose":"x"}})"}, {404, "{}"}},
       {404, "{}"},
       result("NOT_FOUND", false),
       {"GET", "DELETE", "GET", "GET"}},
      {"active in lower case",
       {{200, R"({"state":"active","labels":{"tessellar-x":""}})"}, {403, "{}"}},
       {200, "{}"},
       result("NOT_FOUND", false),
       {"GET", "DELETE", "GET", "GET"}},
      {"not visible at the first read",
       {{403, testing::google_error(403, "no")}},
       {200, "{}"},
       result("NOT_FOUND", true),
       {"GET"}},
      {"already pending",
       {{200, R"({"lifecycleState":"delete_requested","labels":{"tessellar-purpose":"x"}})"}},
       {200, "{}"},
       result("DELETE_REQUESTED", true),
       {"GET"}},
      {"pending without the label",
       {{200, R"({"state":"DELETE_REQUESTED"})"}},
       {200, "{}"},
       "error: 项目 `geo-lab-1` 不是由 Tessellar 创建的（缺少 tessellar-* labels），拒绝删除",
       {"GET"}},
      {"another state",
       {{200, R"({"state":"Deleting","labels":{"tessellar-purpose":"x"}})"}},
       {200, "{}"},
       "error: 项目 `geo-lab-1` 当前状态为 `Deleting`，无法删除（仅支持 ACTIVE）",
       {"GET"}},
      {"a read refused otherwise",
       {{500, testing::google_error(500, "boom")}},
       {200, "{}"},
       "error: 读取项目失败 (HTTP 500 Internal Server Error): boom",
       {"GET"}},
      {"the deletion refused",
       {{200, kLabelled}},
       {403, testing::google_error(403, "denied")},
       "error: 删除项目失败 (HTTP 403 Forbidden): denied",
       {"GET", "DELETE"}},
      {"never confirmed",
       {{200, kLabelled}},
       {200, "{}"},
       "error: 等待项目进入删除状态超时（0s）；请稍后在 Google Cloud 控制台确认 projects/geo-lab-1",
       {}},
      {"the self-check sees it active again",
       {{200, kLabelled}, {200, R"({"state":"DELETE_REQUESTED"})"}, {200, R"({"state":"ACTIVE"})"}},
       {200, "{}"},
       "error: 自检失败：项目 `geo-lab-1` 仍为 `ACTIVE`，期望 DELETE_REQUESTED 或不可见",
       {"GET", "DELETE", "GET", "GET"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server per case keeps the scripted reads and the recorded requests of one case out of the
    // next.
    testing::FakeGoogle fresh;
    fresh.grant_token();
    fresh.script("GET", kProject, c.reads);
    fresh.answer("DELETE", kProject, c.deletion);
    DeleteReporter reporter(events.emitter(), "delete-gee-project-geo-lab-1", "delete", kLogTarget);
    const auto outcome = delete_gee_project_with_progress(reporter, " geo-lab-1 ");
    EXPECT_EQ(outcome ? support::to_json(*outcome).dump() : "error: " + outcome.error().detail, c.expected);
    if (!c.methods.empty()) {
      std::vector<std::string> seen;
      for (const auto& request : fresh.requests(kProject)) seen.push_back(request.method);
      EXPECT_EQ(seen, c.methods);
    }
    const auto sent = fresh.requests(kProject);
    // Stops the test before sent[0] is read from an empty list.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + testing::kAccessToken);
    EXPECT_EQ(sent[0].body, "");
  }
}

TEST_F(ProjectDeletion, TheWaitCreepsFromItsStepAndStopsBelowTheCheck) {
  // Long enough that 162 answers on a loaded machine never meet it; the script ends the wait.
  support::Timings longer = support::timings();
  // Changed on a copy of the current timings, so the fixture's 1 ms poll stays in force.
  longer.project_delete_wait_limit = 120s;
  support::override_timings(longer);
  // 162 answers in all: the first read, 160 polls that still see the project active, and a 404 for
  // poll 161. The 404 repeats for the self-check.
  std::vector<ScriptedAnswer> reads{{200, kLabelled}};
  reads.insert(reads.end(), 160, {200, kLabelled});
  reads.push_back({404, "{}"});
  google.script("GET", kProject, reads);
  // The response already names the pending state, which is logged, but the wait still goes on
  // until a read of the project agrees.
  google.answer("DELETE", kProject, {200, R"({"state":"DELETE_REQUESTED"})"});
  EXPECT_EQ(deleted(), result("NOT_FOUND", false));
  std::vector<double> waits;
  std::vector<std::string> keys;
  for (const auto& event : events.named(executor::kProgressEvent)) {
    const std::string key = event.payload["message"];
    if (key == "正在等待 Google Cloud 确认删除…") waits.push_back(event.payload["progress"]);
    if (keys.empty() || keys.back() != key) keys.push_back(key);
  }
  ASSERT_EQ(waits.size(), 161u);
  // Each poll adds 0.004 to a start of 0.3. Unbounded, poll 161 would stand at 0.3 + 161 × 0.004 =
  // 0.944; the 0.879 below shows the ceiling that keeps the wait from overtaking the steps after
  // it.
  EXPECT_NEAR(waits[0], 0.304, 1e-9);
  EXPECT_NEAR(waits[1], 0.308, 1e-9);
  EXPECT_NEAR(waits.back(), 0.879, 1e-9);
  EXPECT_EQ(keys, (std::vector<std::string>{"validatingProjectId", "readingAdc", "exchangingToken",
                                            "checkingProjectState", "submittingDelete", "waitingDeleteState",
                                            "正在等待 Google Cloud 确认删除…", "verifyDeleteResult", "deleteDone"}));
  EXPECT_TRUE(log.contains(logs::Level::Info, kLogTarget, "DELETE 响应已表明 DELETE_REQUESTED project_id=geo-lab-1"));
  EXPECT_TRUE(log.contains(logs::Level::Info, kLogTarget, "项目删除成功 project_id=geo-lab-1 state=NOT_FOUND"));
  EXPECT_TRUE(log.contains(logs::Level::Info, kLogTarget,
                           "[delete-gee-project-geo-lab-1][delete] 已提交删除请求 project_id=geo-lab-1"));
}

TEST_F(ProjectDeletion, WithoutCredentialsNothingIsAsked) {
  // Takes away the file SetUp wrote. Credentials are read before the project is, so the project
  // path must see no request.
  std::filesystem::remove(gee::adc_credentials_path(testing::gee_data_dir()));
  EXPECT_TRUE(deleted().starts_with("error: 未找到 gcloud ADC 凭证缓存: "));
  EXPECT_EQ(google.count(kProject), 0u);
}

}  // namespace
}  // namespace tessellar::gee::delete_project
