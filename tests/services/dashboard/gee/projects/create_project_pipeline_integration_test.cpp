// The whole creation pipeline against the fake Google.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "services/dashboard/gee/google/google_json_sender.hpp"
#include "services/dashboard/gee/projects/add_projects.hpp"
#include "support/json_record.hpp"
#include "support/timings.hpp"

namespace tessellar::gee::add_projects {
namespace {

using support::Json;
using testing::ScriptedAnswer;

// The self-check reads this path with GET and the rollback removes it with DELETE, so a count or
// request list taken by path alone covers both verbs. A test that cares which one arrived must
// look at the method.
constexpr const char* kProject = "/v3/projects/geo-lab-1";
constexpr const char* kBatch = "/v1/projects/geo-lab-1/services:batchEnable";
constexpr const char* kProjectConfig = "/v1/projects/geo-lab-1/config";

// Every Google answer of a creation that goes through, without organisation.
void script_successful_creation(testing::FakeGoogle& google) {
  google.grant_token();
  // An empty object means no organisation was found; the result then carries a null organizationId
  // and the project is created under the personal account.
  google.answer("/v3/organizations:search", {200, "{}"});
  google.answer("/v3/projects", {200, R"({"name":"operations/cp.1"})"});
  // Creation answers with an operation name, not a finished project. The first poll says it is
  // still running, so the wait really happens. The last scripted answer repeats, so a second
  // creation in the same test finds the operation done at once.
  google.script("/v3/operations/cp.1", {{200, R"({"done":false})"}, {200, R"({"done":true})"}});
  google.answer("/v1/billingAccounts/0A-1", {200, R"({"open":true})"});
  // The body has to confirm the link: with status 200 and an empty object here, the linking step
  // fails, as the rollback table below shows.
  google.answer("/v1/projects/geo-lab-1/billingInfo",
                {200, R"({"billingEnabled":true,"billingAccountName":"billingAccounts/0A-1"})"});
  google.answer(kBatch, {200, R"({"done":true})"});
  google.answer("/v3/projects/geo-lab-1:getIamPolicy", {200, R"({"etag":"e"})"});
  google.answer("/v3/projects/geo-lab-1:setIamPolicy", {200, "{}"});
  // Naming the verb gives the two requests on this path separate answers, so a test can replace
  // the deletion's answer without touching the self-check's.
  google.answer("GET", kProject, {200, R"({"state":"ACTIVE"})"});
  google.answer("DELETE", kProject, {200, "{}"});
  // The self-check reads the state of each service. The payload names only the first one; the
  // pipeline adds storage itself, so both need an answer.
  for (const char* service : {"earthengine.googleapis.com", "storage.googleapis.com"}) {
    google.answer(std::string("/v1/projects/geo-lab-1/services/") + service, {200, R"({"state":"ENABLED"})"});
  }
  google.answer(kProjectConfig, {200, R"({"registrationState":"REGISTERED_NOT_COMMERCIALLY"})"});
}

// Runs the entire creation in one call against a fake server scripted for success; a test then
// overrides the one answer it is about. Events, opened pages and log lines pile up in the fixture
// for the length of a test, so a test that creates several times sees them all together.
class CreationPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    // The override is global to the process, hence the reset in TearDown. Millisecond pauses keep
    // the polling and billing steps from slowing the tests.
    support::Timings fast;
    fast.google_operation_poll = std::chrono::milliseconds(1);
    fast.ee_config_retry_pause = std::chrono::milliseconds(1);
    fast.billing_request_spacing = std::chrono::milliseconds(1);
    fast.task_progress_repeat_spacing = std::chrono::milliseconds(0);
    support::override_timings(fast);
    testing::write_credentials();
    script_successful_creation(google);
    // The address is recorded before the failure is considered, so an attempt that fails still
    // counts as an opening. open_failure is read at the time of the call, which lets a test change
    // it between two creations.
    opener.open_url = [this](const std::string& url) -> error::Result<void> {
      opened.push_back(url);
      if (open_failure) return error::fail(error::AppError::other(*open_failure));
      return {};
    };
  }
  void TearDown() override {
    // Checked after every test of the fixture, so failing paths are held to the same rule on
    // secrets as successful ones.
    testing::expect_no_secret_logged(log);
    support::override_timings({});
  }

  // Most values differ on purpose from what comes out: surrounding blanks are trimmed,
  // "billingAccounts/0A-1" becomes "0A-1", "commercialOrResearch" becomes "noncommercial", and the
  // role earthengine.user is granted as earthengine.writer, with serviceUsageConsumer added in
  // front.
  static CreateGeeProjectPayload payload() {
    return {" me@example.com ",
            " geo-lab-1 ",
            " Geo Lab ",
            "commercialOrResearch",
            " billingAccounts/0A-1 ",
            " tpl-basic ",
            {"roles/earthengine.user"},
            {"earthengine.googleapis.com"}};
  }
  error::Result<CreateGeeProjectResult> create(const CreateGeeProjectPayload& request = payload()) {
    return create_gee_project_with_progress(reporter, request, std::nullopt, opener);
  }
  // An unexpected success comes back as "created", so a comparison with the expected error fails
  // with readable text instead of reading an error that is not there.
  std::string failure(const CreateGeeProjectPayload& request = payload()) {
    const auto result = create(request);
    return result ? "created" : result.error().detail;
  }
  // Drops only neighbouring repeats: a, a, b, a gives a, b, a. A wait may report the same message
  // once per poll, and the expected lists must not depend on how many polls there were.
  std::vector<std::string> progress_keys() const {
    std::vector<std::string> keys;
    for (const auto& event : events.named(executor::kProgressEvent)) {
      const std::string key = event.payload["message"];
      if (keys.empty() || keys.back() != key) keys.push_back(key);
    }
    return keys;
  }
  std::vector<std::string> streamed() const {
    std::vector<std::string> lines;
    for (const auto& event : events.named(executor::kStreamLogEvent)) lines.push_back(event.payload["text"]);
    return lines;
  }
  // Compares the whole line, not a part of it, so prefixes, counts and punctuation in the expected
  // texts all matter.
  bool streamed_line(std::string_view line) const {
    const auto lines = streamed();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  testing::CapturedLog log;
  testing::EventRecorder events;
  // Takes its emitter from events, so it has to stay declared after it: members are initialised in
  // the order of declaration.
  CreateReporter reporter{events.emitter(), "create-gee-project-geo-lab-1", "create", kLogTarget};
  testing::FakeGoogle google;
  shell::Opener opener;
  std::vector<std::string> opened;
  // Empty lets the opening succeed; otherwise the text becomes the error and turns up in brackets
  // at the end of the streamed hint.
  std::optional<std::string> open_failure;
};

TEST_F(CreationPipeline, ARegisteredProjectComesOutWholeWithoutOpeningTheBrowser) {
  const auto result = create();
  ASSERT_TRUE(result.has_value()) << result.error().detail;
  // Comparing the complete record pins the member names along with the values. The registration
  // address is spliced in because it starts with the base address of the running fake.
  EXPECT_EQ(support::to_json(*result),
            Json::parse(R"({"projectId":"geo-lab-1","displayName":"Geo Lab","account":"me@example.com",
                "organizationId":null,"billingAccountId":"0A-1","billingEnabled":true,
                "enabledApis":["earthengine.googleapis.com","storage.googleapis.com"],
                "appliedRoles":["roles/serviceusage.serviceUsageConsumer","roles/earthengine.writer"],
                "purpose":"noncommercial","permissionTemplateId":"tpl-basic",
                "registrationState":"REGISTERED_NOT_COMMERCIALLY","registrationUrl":")" +
                        google.base_url() + R"(/register?project=geo-lab-1",
                "requiresManualRegistration":false,"isRegistered":true,"isFirstFinished":false})"));
  // "enablingApis|2" carries the number of services after the bar: one requested plus the added
  // storage service. The wait message appears once, since its repeats are collapsed.
  EXPECT_EQ(
      progress_keys(),
      (std::vector<std::string>{"validatingParams", "readingAdc", "exchangingToken", "resolvingOrg", "submittingCreate",
                                "正在等待项目创建完成…", "validatingBilling", "linkingBilling", "enablingApis|2",
                                "injectingIam", "selfCheck", "readingEeRegistration", "createProjectDone"}));
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(google.count("/v3/projects/geo-lab-1"), 1u);  // the self-check's read, no deletion
  for (const char* line :
       {"参数校验通过 project_id=geo-lab-1 apis=2 roles=2", "未绑定组织，按个人账号路径创建",
        "项目 geo-lab-1 已创建并就绪", "已绑定结算账号 0A-1", "全部目标 API 已开通", "已注入 2 个 IAM 角色",
        "项目自检通过", "Earth Engine 已注册，状态: REGISTERED_NOT_COMMERCIALLY"}) {
    EXPECT_TRUE(streamed_line(line)) << line;
  }
  EXPECT_TRUE(log.contains(logs::Level::Info, kLogTarget,
                           "开始创建项目 project_id=geo-lab-1 account=me@example.com org=none purpose=noncommercial"));
  EXPECT_TRUE(log.contains(logs::Level::Info, kLogTarget,
                           "项目创建成功 project_id=geo-lab-1 billing=true ee_state=REGISTERED_NOT_COMMERCIALLY"));
}

TEST_F(CreationPipeline, AnUnregisteredProjectHasItsRegistrationPageOpened) {
  // A later answer for the same path takes the place of the one scripted in SetUp.
  google.answer(kProjectConfig, {200, R"({"registrationState":"NOT_REGISTERED"})"});
  // The browser is a convenience only: whether it opens or fails, the creation succeeds with the
  // same result, and the failure shows up merely as a streamed line with the address to visit by
  // hand.
  for (bool fails : {false, true}) {
    if (fails) open_failure = "no browser";
    const auto result = create();
    ASSERT_TRUE(result.has_value()) << result.error().detail;
    EXPECT_FALSE(result->is_registered);
    EXPECT_TRUE(result->requires_manual_registration);
    EXPECT_TRUE(result->is_first_finished);
    EXPECT_EQ(progress_keys().back(), "eeRegisterNoncommercial");
  }
  const std::string page = google.base_url() + "/register?project=geo-lab-1";
  EXPECT_EQ(opened, (std::vector<std::string>{page, page}));
  EXPECT_TRUE(streamed_line("打开注册页: " + page));
  EXPECT_TRUE(streamed_line("已在系统浏览器打开 Earth Engine 注册页"));
  EXPECT_TRUE(streamed_line("无法自动打开浏览器，请手动访问: " + page + " (no browser)"));
  EXPECT_TRUE(log.contains(logs::Level::Info, kLogTarget,
                           "GCP 项目已就绪 project_id=geo-lab-1，等待 Earth Engine 注册 state=NOT_REGISTERED"));
}

TEST_F(CreationPipeline, WithoutBillingTheLinkIsSkipped) {
  // A missing account and one that is blank after trimming must be treated alike: no link, and
  // nullopt rather than an empty text in the result.
  for (const std::optional<std::string>& billing : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    auto request = payload();
    request.billing_account_id = billing;
    const auto result = create(request);
    ASSERT_TRUE(result.has_value()) << result.error().detail;
    EXPECT_EQ(result->billing_account_id, std::nullopt);
    EXPECT_FALSE(result->billing_enabled);
  }
  // The keys and the request count span both creations, so finding no "linkingBilling" and no
  // billingInfo request speaks for each of them.
  const auto keys = progress_keys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "skipBilling"), keys.end());
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "linkingBilling"), keys.end());
  EXPECT_EQ(google.count("/v1/projects/geo-lab-1/billingInfo"), 0u);
  EXPECT_TRUE(streamed_line("未提供结算账号，跳过绑定"));
}

TEST_F(CreationPipeline, AFailureAfterTheCreationDeletesTheProjectAndSaysWhetherThatWorked) {
  const std::string enabling = "gcloud 运行遭遇阻碍。详情: 开通 API 失败 (HTTP 403 Forbidden): no services";
  // The final error is built from the name of the failed step, its own error and the outcome of
  // the rollback. A 404 on deletion counts as deleted, since the project is gone either way; a 403
  // adds the second failure and asks for manual cleanup, so neither error hides the other.
  const struct {
    ScriptedAnswer deletion;
    std::string error;
  } cases[] = {
      {{200, "{}"}, "开通 API 失败: " + enabling + "（已删除半成品项目 geo-lab-1）"},
      {{404, "{}"}, "开通 API 失败: " + enabling + "（已删除半成品项目 geo-lab-1）"},
      {{403, testing::google_error(403, "keep out")},
       "开通 API 失败: " + enabling +
           "；且回滚删除项目失败: gcloud 运行遭遇阻碍。详情: 删除项目失败 (HTTP 403 Forbidden): keep out（请手动清理 "
           "projects/geo-lab-1）"},
  };
  // Refusing the services stops the pipeline before the self-check, so the project path sees no
  // GET: three cases leave exactly three requests, all of them deletions.
  google.answer(kBatch, {403, testing::google_error(403, "no services")});
  for (const auto& c : cases) {
    google.answer("DELETE", kProject, c.deletion);
    EXPECT_EQ(failure(), c.error);
  }
  const auto deletions = google.requests(kProject);
  ASSERT_EQ(deletions.size(), 3u);
  for (const auto& deletion : deletions) EXPECT_EQ(deletion.method, "DELETE");
  EXPECT_TRUE(streamed_line("步骤 `开通 API` 失败，正在回滚删除项目 geo-lab-1…"));
  EXPECT_TRUE(streamed_line("已回滚删除半成品项目 geo-lab-1"));
  EXPECT_TRUE(log.contains(logs::Level::Error, kLogTarget,
                           "回滚删除项目 geo-lab-1 失败: gcloud 运行遭遇阻碍。详情: 删除项目失败 (HTTP 403 Forbidden): "
                           "keep out"));
}

TEST_F(CreationPipeline, EveryStepAfterTheCreationRollsBackUnderItsOwnName) {
  // Three of these answers have status 200 and fail by their body alone: a closed billing account,
  // a link that is not confirmed, and a service without a state. Success is judged by content, not
  // just by status.
  const struct {
    const char* method;
    const char* path;
    ScriptedAnswer answer;
    std::string step;
  } cases[] = {
      {"GET", "/v1/billingAccounts/0A-1", {200, R"({"open":false})"}, "绑定结算账号前校验"},
      {"PUT", "/v1/projects/geo-lab-1/billingInfo", {200, "{}"}, "绑定结算账号"},
      {"POST", "/v3/projects/geo-lab-1:setIamPolicy", {409, "{}"}, "注入 IAM 角色"},
      {"GET", "/v1/projects/geo-lab-1/services/storage.googleapis.com", {200, "{}"}, "创建后自检"},
  };
  for (const auto& c : cases) {
    // While it lives, this server receives the pipeline's requests in place of the fixture's. Each
    // case thus starts with an unused operation script and an empty request list.
    testing::FakeGoogle fresh;
    script_successful_creation(fresh);
    fresh.answer(c.method, c.path, c.answer);
    const auto error = failure();
    EXPECT_TRUE(error.starts_with(c.step + " 失败: ")) << error;
    EXPECT_TRUE(error.ends_with("（已删除半成品项目 geo-lab-1）")) << error;
    // Only the last request is looked at, because the self-check may have read the same path
    // before its failure caused the deletion.
    EXPECT_EQ(fresh.requests(kProject).back().method, "DELETE");
  }
}

TEST_F(CreationPipeline, FailuresBeforeTheProjectExistsAreReturnedUnchangedWithoutDeletion) {
  auto wrong_account = payload();
  wrong_account.account = "other@example.com";
  EXPECT_EQ(failure(wrong_account),
            "请求账号 other@example.com 与当前 ADC 登录账号 me@example.com 不一致，请先切换或重新登录");
  auto invalid = payload();
  invalid.enabled_apis = {"compute.googleapis.com"};
  EXPECT_TRUE(failure(invalid).starts_with("不支持的 API 服务 `compute.googleapis.com`"));
  auto bad_role = payload();
  bad_role.roles = {"owner"};
  EXPECT_EQ(failure(bad_role), "非法 IAM 角色 `owner`：必须以 `roles/` 开头");
  // "done" with an error member is a failed operation. The project then counts as never created,
  // so the error keeps its own text without a step name and nothing is rolled back.
  google.answer("/v3/operations/cp.1", {200, R"({"done":true,"error":{"code":6,"message":"exists"}})"});
  EXPECT_EQ(failure(), "Google Operation 失败 (code=6): exists");
  // Of the four attempts only the last got as far as submitting; the other three were turned away
  // earlier.
  EXPECT_EQ(google.count("/v3/projects"), 1u);
  EXPECT_EQ(google.count(kProject), 0u);
}

TEST_F(CreationPipeline, ARoleThatCouldNotBeGrantedIsNotReportedAsApplied) {
  // The members of the writer binding are a text where an array is needed, so that role cannot be
  // added. The pipeline warns and carries on with the other role, and both the result and the
  // streamed count (1, not 2) name only what was granted.
  google.answer("/v3/projects/geo-lab-1:getIamPolicy",
                {200, R"({"bindings":[{"role":"roles/earthengine.writer","members":"user:me@example.com"}]})"});
  const auto result = create();
  ASSERT_TRUE(result.has_value()) << result.error().detail;
  EXPECT_EQ(result->applied_roles, std::vector<std::string>{"roles/serviceusage.serviceUsageConsumer"});
  EXPECT_TRUE(streamed_line("已注入 1 个 IAM 角色"));
  EXPECT_TRUE(log.contains(logs::Level::Warn, kLogTarget,
                           "角色 roles/earthengine.writer 的绑定 members 不是数组，未能授予 project_id=geo-lab-1"));
}

}  // namespace
}  // namespace tessellar::gee::add_projects
