// The Google-facing steps of a project creation, one by one, against the fake Google.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "services/dashboard/gee/google/google_json_sender.hpp"
#include "services/dashboard/gee/projects/project_registration.hpp"
#include "services/dashboard/gee/projects/project_resource.hpp"
#include "services/dashboard/gee/projects/project_roles.hpp"
#include "services/dashboard/gee/projects/project_services.hpp"
#include "support/timings.hpp"

namespace tessellar::gee::add_projects {
namespace {

using namespace std::chrono_literals;
using support::Json;
using testing::ScriptedAnswer;

// Serves twice: as the answer that grants the permission and as the request body expected to ask
// for it.
constexpr const char* kPermission = R"({"permissions":["resourcemanager.projects.create"]})";

// Calls the steps one at a time with a shared client, token and reporter, so each can be tested
// without running those before it. Log, events and requests add up within one test, which matters
// wherever counts or lists are compared.
class ProjectSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    support::Timings fast;
    fast.google_operation_poll = 1ms;
    // At one poll per millisecond, 300 ms leaves room for several polls and still ends the timeout
    // rows quickly. The messages print whole seconds, so this limit appears as `0s`.
    fast.project_create_wait_limit = 300ms;
    fast.api_enable_wait_limit = 300ms;
    fast.ee_config_retry_pause = 1ms;
    fast.billing_request_spacing = 1ms;
    // With no spacing, repeated progress of the same message is not held back; the exact lists of
    // fractions below need every one of them.
    fast.task_progress_repeat_spacing = 0ms;
    support::override_timings(fast);
    reconnect();
  }
  // A new client, so that no kept-alive connection holds up the shutdown of a fake server.
  void reconnect() {
    auto made = http_client_with_timeout(5s);
    ASSERT_TRUE(made.has_value());
    // `emplace` destroys the old client before it stores the new one, which is what closes the old
    // connection.
    client.emplace(std::move(*made));
  }
  void TearDown() override { support::override_timings({}); }

  // Closes the client's connection before the fake server of one case goes away.
  struct ReconnectAtEnd {
    ProjectSteps* steps;
    ~ReconnectAtEnd() { steps->reconnect(); }
  };

  // Gives the bare detail, without the gcloud sentence that the display text would put in front.
  std::string outcome(const error::Result<void>& result) const { return result ? "ok" : result.error().detail; }
  // Collects the fractions of the progress events whose message equals `key`, in the order they
  // were sent. Events with other messages are passed over, so a test can look at one wait alone.
  std::vector<double> fractions(std::string_view key) const {
    std::vector<double> seen;
    for (const auto& event : events.named(executor::kProgressEvent)) {
      if (event.payload["message"] == key) seen.push_back(event.payload["progress"]);
    }
    return seen;
  }
  // Reads the body of the request with this index on the path. If there was no such request, `at`
  // throws and the test fails.
  Json sent_json(std::string_view path, std::size_t index = 0) const {
    return Json::parse(google.requests(path).at(index).body);
  }

  testing::CapturedLog log;
  testing::EventRecorder events;
  // Must stay below `events`, whose emitter it is built with, since members are initialised in the
  // order of their declaration.
  CreateReporter reporter{events.emitter(), "create-gee-project-geo-lab-1", "create", kLogTarget};
  testing::FakeGoogle google;
  // Optional because the client is made in `SetUp` and replaced by `reconnect()`.
  std::optional<support::HttpClient> client;
  const std::string token = testing::kAccessToken;
};

TEST_F(ProjectSteps, TheOrganisationIsTheHintOrTheOnlySearchedOneThatMayCreate) {
  // Maps the three outcomes to one string: the id, `none` for a creation without organisation, or
  // the error detail.
  const auto resolve = [&](std::optional<std::string> hint) {
    const auto org = resolve_organization_id(*client, token, hint);
    return org ? org->value_or("none") : "error: " + org.error().detail;
  };
  google.answer("/v3/organizations/111:testIamPermissions", {200, kPermission});
  // 222 lacks the permission, the question about 333 fails, and 111 may create projects. The
  // search also lists an empty id and a numeric name, which must be passed over without harm.
  google.answer("/v3/organizations/222:testIamPermissions", {200, R"({"permissions":[]})"});
  google.answer("/v3/organizations/333:testIamPermissions", {500, testing::google_error(500, "boom")});
  google.answer("/v3/organizations:search", {200, R"({"organizations":[{"name":"organizations/222"},
      {"name":"organizations/"},{"name":7},{"name":"organizations/333"},{"name":"organizations/111"}]})"});

  // A hint that has the permission settles the matter: it is trimmed, loses its prefix, and no
  // search is made.
  EXPECT_EQ(resolve(" organizations/111 "), "111");
  EXPECT_EQ(google.count("/v3/organizations:search"), 0u);
  // The search drops 222 with a note and 333 with a warning, which leaves 111 as the single
  // candidate.
  EXPECT_EQ(resolve(std::nullopt), "111");
  EXPECT_TRUE(log.contains(logs::Level::Info, kLogTarget, "组织 222 无 projects.create，跳过"));
  EXPECT_TRUE(log.contains(logs::Level::Warn, kLogTarget,
                           "检测组织 333 权限失败: gcloud 运行遭遇阻碍。详情: testIamPermissions 失败 (HTTP 500 "
                           "Internal Server Error): boom，跳过"));
  EXPECT_EQ(sent_json("/v3/organizations:search"), Json::parse(R"({"pageSize":20})"));
  EXPECT_EQ(sent_json("/v3/organizations/111:testIamPermissions"), Json::parse(kPermission));

  // A hint without the permission is no error; the search takes over and finds 111.
  EXPECT_EQ(resolve("222"), "111");
  EXPECT_TRUE(log.contains(logs::Level::Warn, kLogTarget, "组织 hint=222 缺少 projects.create，回退自动探测"));
  // A hint that cannot be read, or whose check fails, is an error. The same 500 for 333 only led
  // to a skip during the search, where nobody had asked for that organisation.
  EXPECT_EQ(resolve("organizations/"), "error: 组织 ID hint 无效");
  EXPECT_EQ(resolve("333"), "error: testIamPermissions 失败 (HTTP 500 Internal Server Error): boom");

  // With two organisations able to create projects none is picked; the refusal lists both so that
  // the user can choose.
  google.answer("/v3/organizations:search", {200, R"({"organizations":[{"name":"organizations/111"},
      {"name":"organizations/444"}]})"});
  google.answer("/v3/organizations/444:testIamPermissions", {200, kPermission});
  EXPECT_EQ(resolve(std::nullopt), "error: 检测到多个可创建项目的组织（111, 444），请在设置 → 谷歌云中选择组织后再试");

  // A refused or empty search does not stop the creation; the project is then made without an
  // organisation.
  google.answer("/v3/organizations:search", {403, testing::google_error(403, "no")});
  EXPECT_EQ(resolve(std::nullopt), "none");
  EXPECT_TRUE(log.contains(logs::Level::Warn, kLogTarget, "组织探测失败 HTTP 403 Forbidden: no，按无组织继续"));
  google.answer("/v3/organizations:search", {200, "{}"});
  EXPECT_EQ(resolve(std::nullopt), "none");
}

TEST_F(ProjectSteps, TheProjectIsCreatedLabelledAndWaitedFor) {
  google.answer("/v3/projects", {200, R"({"name":"operations/cp.1"})"});
  // The first poll finds the operation pending and the second finds it done, so exactly two polls
  // are expected.
  google.script("/v3/operations/cp.1", {{200, R"({"done":false})"}, {200, R"({"done":true})"}});
  EXPECT_EQ(
      outcome(create_project_and_wait(*client, token, "geo-lab-1", " geo_lab ", "111", "Non Commercial!", reporter)),
      "ok");
  // The name is trimmed and cleaned and the purpose turned into a label value on the way, while
  // the bare id `111` gains its `organizations/` prefix.
  EXPECT_EQ(sent_json("/v3/projects"), Json::parse(R"({"projectId":"geo-lab-1","displayName":"geo lab",
                "labels":{"tessellar-purpose":"non-commercial"},"parent":"organizations/111"})"));
  EXPECT_EQ(google.count("/v3/operations/cp.1"), 2u);
  // One event is sent per poll, the last one included, and each moves the bar by 0.004.
  EXPECT_EQ(fractions("正在等待项目创建完成…"), (std::vector<double>{0.154, 0.158}));
}

// An operation that is done at once needs no name, but one that is pending without a name is
// refused, since there would be nothing to poll. A bare `cp.2` is polled under `operations/` like
// a full name.
TEST_F(ProjectSteps, CreationEndingsAndRefusals) {
  const struct {
    ScriptedAnswer created;
    ScriptedAnswer operation;
    std::string expected;
    // Zero means that the number is not compared. The timeout row does poll, but how often depends
    // on the speed of the machine.
    std::size_t polls;
  } cases[] = {
      {{200, R"({"done":true})"}, {}, "ok", 0},
      {{200, R"({"done":true,"error":{"code":6,"message":"exists"}})"},
       {},
       "Google Operation 失败 (code=6): exists",
       0},
      {{200, R"({"done":false})"}, {}, "创建项目响应缺少 operation.name", 0},
      {{409, testing::google_error(409, "taken")}, {}, "创建项目失败 (HTTP 409 Conflict): taken", 0},
      {{200, R"({"name":"cp.2"})"},
       {500, "{}"},
       "轮询项目创建状态失败 (HTTP 500 Internal Server Error): unknown error",
       1},
      {{200, R"({"name":"cp.2"})"}, {200, R"({"done":false})"}, "等待项目创建超时（0s），operation=cp.2", 0},
  };
  for (const auto& c : cases) {
    testing::FakeGoogle fresh;
    // Has to come after `fresh`: locals are destroyed in reverse order, so the client lets go of
    // its connection before the server shuts down.
    const ReconnectAtEnd reconnect_at_end{this};
    fresh.answer("/v3/projects", c.created);
    fresh.answer("/v3/operations/cp.2", c.operation);
    const auto made =
        create_project_and_wait(*client, token, "geo-lab-1", "Geo Lab", std::nullopt, "noncommercial", reporter);
    EXPECT_EQ(outcome(made), c.expected);
    if (c.polls > 0) {
      EXPECT_EQ(fresh.count("/v3/operations/cp.2"), c.polls);
    }
    // Without an organisation the key must be left out altogether, not sent as null.
    EXPECT_FALSE(Json::parse(fresh.requests("/v3/projects").at(0).body).contains("parent"));
  }
}

// An operation name may be a full address taken from an answer, and each poll carries the access
// token. The address is therefore compared with the root of the API that was called, and another
// host is refused before a request is made.
TEST_F(ProjectSteps, AnOperationAddressOnAnotherHostOrSchemeIsNeverPolledWithTheToken) {
  testing::FakeGoogle elsewhere;
  const std::string foreign = elsewhere.base_url();
  // A finished operation waits here, so a poll that did go out would succeed and show in the count
  // below.
  elsewhere.answer("/v1/operations/op", {200, R"({"done":true})"});
  support::Endpoints pointed = support::endpoints();
  // Both APIs are pointed at `google`, so that only the operation address leads to the other
  // server.
  pointed.cloud_resource_manager = google.base_url();
  pointed.service_usage = google.base_url();
  support::override_endpoints(pointed);

  google.answer("/v3/projects", {200, Json{{"name", foreign + "/v1/operations/op"}}.dump()});
  EXPECT_EQ(
      outcome(create_project_and_wait(*client, token, "geo-lab-1", "Geo Lab", std::nullopt, "noncommercial", reporter)),
      "操作地址 " + foreign + "/v1/operations/op 不在 " + google.base_url() + " 之下，拒绝携带凭证轮询");
  google.answer("/v1/projects/geo-lab-1/services:batchEnable",
                {200, Json{{"name", foreign + "/v1/operations/op"}}.dump()});
  EXPECT_FALSE(enable_apis_and_wait(*client, token, "geo-lab-1", {"earthengine.googleapis.com"}, reporter));
  // Checked after both calls, so it covers project creation and service enabling alike.
  EXPECT_EQ(elsewhere.count("/v1/operations/op"), 0u);

  // The same address under the API's own root is polled as given.
  google.answer("/v1/projects/geo-lab-1/services:batchEnable",
                {200, Json{{"name", google.base_url() + "/v1/operations/full"}}.dump()});
  google.answer("/v1/operations/full", {200, R"({"done":true})"});
  EXPECT_EQ(outcome(enable_apis_and_wait(*client, token, "geo-lab-1", {"earthengine.googleapis.com"}, reporter)), "ok");
  EXPECT_EQ(google.count("/v1/operations/full"), 1u);
}

// A batch answer with neither `done` nor a name counts as success here, while a project creation
// that is pending without a name is refused. An operation error without a code is reported with
// code 0.
TEST_F(ProjectSteps, ServicesAreEnabledInOneBatchAndWaitedFor) {
  const struct {
    ScriptedAnswer batch;
    // Answers to the polls, in turn; rows that end with the batch answer leave it empty. The
    // timeout row relies on its one pending answer being served again until the limit is reached.
    std::vector<ScriptedAnswer> operation;
    std::string expected;
  } cases[] = {
      {{200, R"({"done":true})"}, {}, "ok"},
      {{200, "{}"}, {}, "ok"},
      {{200, R"({"done":true,"error":{"code":9,"message":"bad"}})"}, {}, "Google Operation 失败 (code=9): bad"},
      {{403, testing::google_error(403, "no")}, {}, "开通 API 失败 (HTTP 403 Forbidden): no"},
      {{200, R"({"name":"operations/acf.1"})"}, {{200, R"({"done":false})"}, {200, R"({"done":true})"}}, "ok"},
      {{200, R"({"name":"operations/acf.1"})"},
       {{200, R"({"done":true,"error":{"message":"quota"}})"}},
       "Google Operation 失败 (code=0): quota"},
      {{200, R"({"name":"operations/acf.1"})"},
       {{404, testing::google_error(404, "gone")}},
       "轮询 API 开通状态失败 (HTTP 404 Not Found): gone"},
      {{200, R"({"name":"operations/acf.1"})"}, {{200, R"({"done":false})"}}, "等待 API 开通超时（0s）"},
  };
  for (const auto& c : cases) {
    testing::FakeGoogle fresh;
    const ReconnectAtEnd reconnect_at_end{this};
    fresh.answer("/v1/projects/geo-lab-1/services:batchEnable", c.batch);
    fresh.script("/v1/operations/acf.1", c.operation);
    const std::vector<std::string> services{"earthengine.googleapis.com", "storage.googleapis.com"};
    EXPECT_EQ(outcome(enable_apis_and_wait(*client, token, "geo-lab-1", services, reporter)), c.expected);
    EXPECT_EQ(Json::parse(fresh.requests("/v1/projects/geo-lab-1/services:batchEnable").at(0).body),
              Json::parse(R"({"serviceIds":["earthengine.googleapis.com","storage.googleapis.com"]})"));
  }
  // Gathers the waits of all rows, because the recorder is shared. Only the first is compared,
  // since the timeout row adds a number of events that varies.
  const auto waits = fractions("waitingApis");
  ASSERT_FALSE(waits.empty());
  EXPECT_DOUBLE_EQ(waits.front(), 0.654);
}

TEST_F(ProjectSteps, TheWaitOfTheServicesStopsCreepingBelowTheNextStep) {
  // Long enough that 61 answers on a loaded machine never meet it; the script ends the wait.
  support::Timings slow = support::timings();
  slow.api_enable_wait_limit = 120s;
  support::override_timings(slow);
  // Puts the bar at 0.65, where the wait begins. This event has another message and so is not
  // among the fractions read below.
  reporter.progress("enablingApis|2", 0.65);
  google.answer("/v1/projects/geo-lab-1/services:batchEnable", {200, R"({"name":"operations/acf.1"})"});
  // Sixty pending answers and a final one make 61 polls, enough to carry an unlimited bar well
  // past 0.8.
  std::vector<ScriptedAnswer> pending(60, {200, R"({"done":false})"});
  pending.push_back({200, R"({"done":true})"});
  google.script("/v1/operations/acf.1", pending);
  EXPECT_EQ(outcome(enable_apis_and_wait(*client, token, "geo-lab-1", {"earthengine.googleapis.com"}, reporter)), "ok");
  const auto waits = fractions("waitingApis");
  ASSERT_EQ(waits.size(), 61u);
  EXPECT_DOUBLE_EQ(waits[1], 0.658);
  // At 0.004 a poll the bar would reach 0.65 + 61 × 0.004 = 0.894. The 37th poll gives 0.798 and
  // the 38th would give 0.802, so from there on it is held at 0.799.
  EXPECT_DOUBLE_EQ(waits.back(), 0.799);
}

// The two calls are independent, so each row tests both, even when the account is closed. An
// account that does not say whether it is open counts as open, but the link needs a real `true`:
// the text `yes` is not enough.
TEST_F(ProjectSteps, BillingMustBeOpenAndEnabledOnceLinked) {
  const struct {
    ScriptedAnswer account;
    ScriptedAnswer link;
    std::string open;
    std::string linked;
  } cases[] = {
      {{200, R"({"open":true})"}, {200, R"({"billingEnabled":true})"}, "ok", "ok"},
      {{200, "{}"}, {200, R"({"billingEnabled":"yes"})"}, "ok", "绑定结算账号后 billingEnabled 仍为 false"},
      {{200, R"({"open":false})"},
       {403, testing::google_error(403, "no")},
       "结算账号 `0A-1` 已关闭，无法绑定到新项目",
       "绑定结算账号失败 (HTTP 403 Forbidden): no"},
      {{404, "{}"},
       {200, "{}"},
       "结算账号不可用或无权访问 (HTTP 404 Not Found): unknown error",
       "绑定结算账号后 billingEnabled 仍为 false"},
  };
  for (const auto& c : cases) {
    google.answer("/v1/billingAccounts/0A-1", c.account);
    google.answer("/v1/projects/geo-lab-1/billingInfo", c.link);
    EXPECT_EQ(outcome(ensure_billing_account_open(*client, token, "0A-1")), c.open);
    EXPECT_EQ(outcome(update_project_billing(*client, token, "geo-lab-1", "0A-1")), c.linked);
  }
  // The link body is the same in every row, so looking at the first request is enough. The id gets
  // back the prefix that the input rule had taken off.
  const auto link = google.requests("/v1/projects/geo-lab-1/billingInfo").at(0);
  EXPECT_EQ(link.method, "PUT");
  EXPECT_EQ(Json::parse(link.body), Json::parse(R"({"billingAccountName":"billingAccounts/0A-1"})"));
}

// One read of the policy and what must follow from it: the complete body written back, the roles
// reported as granted and those that had to be left out. `name` tells which case failed.
struct PolicyCase {
  const char* name;
  const char* read;
  const char* written;
  std::vector<std::string> granted;
  std::vector<std::string> skipped;
};

// Writing a policy replaces the old one, so whatever was read has to go back with it: other
// bindings, conditions, version, even an entry that is no object. The etag lets Google refuse the
// write if the policy changed in between. The policy may be read bare or inside `policy`; it is
// written inside `policy`.
TEST_F(ProjectSteps, RolesAreAddedToTheReadPolicyAndWrittenBackWhole) {
  const std::vector<std::string> roles{"roles/serviceusage.serviceUsageConsumer", "roles/earthengine.writer"};
  const PolicyCase cases[] = {
      {"a new binding per role, etag and version kept",
       R"({"etag":"BwX","version":3})",
       R"({"policy":{"etag":"BwX","version":3,"bindings":[
           {"members":["user:me@example.com"],"role":"roles/serviceusage.serviceUsageConsumer"},
           {"members":["user:me@example.com"],"role":"roles/earthengine.writer"}]}})",
       roles,
       {}},
      {"a listed member is not doubled; only the first binding of a role changes",
       R"({"policy":{"bindings":[{"role":"roles/earthengine.writer","members":["user:me@example.com"]},
           {"role":"roles/serviceusage.serviceUsageConsumer","condition":{"title":"c"}},
           {"role":"roles/serviceusage.serviceUsageConsumer","members":[]}]}})",
       R"({"policy":{"bindings":[{"role":"roles/earthengine.writer","members":["user:me@example.com"]},
           {"role":"roles/serviceusage.serviceUsageConsumer","condition":{"title":"c"},"members":["user:me@example.com"]},
           {"role":"roles/serviceusage.serviceUsageConsumer","members":[]}]}})",
       roles,
       {}},
      {"a binding whose members is a string is left alone and the role not reported as granted",
       R"({"bindings":[7,{"role":"roles/earthengine.writer","members":"user:me@example.com"}]})",
       R"({"policy":{"bindings":[7,{"role":"roles/earthengine.writer","members":"user:me@example.com"},
           {"members":["user:me@example.com"],"role":"roles/serviceusage.serviceUsageConsumer"}]}})",
       {"roles/serviceusage.serviceUsageConsumer"},
       {"roles/earthengine.writer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeGoogle fresh;
    const ReconnectAtEnd reconnect_at_end{this};
    fresh.answer("/v3/projects/geo-lab-1:getIamPolicy", {200, c.read});
    fresh.answer("/v3/projects/geo-lab-1:setIamPolicy", {200, "{}"});
    const auto outcome = apply_iam_roles(*client, token, "geo-lab-1", "me@example.com", roles);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().detail;
    // Granted means that the member holds the role afterwards. In the second case the writer role
    // was already there and is reported all the same.
    EXPECT_EQ(outcome->granted, c.granted);
    EXPECT_EQ(outcome->skipped, c.skipped);
    EXPECT_EQ(fresh.requests("/v3/projects/geo-lab-1:getIamPolicy").at(0).body, "{}");
    // Comparing the complete body catches a lost or changed binding that the lists of granted and
    // skipped roles would not show.
    EXPECT_EQ(Json::parse(fresh.requests("/v3/projects/geo-lab-1:setIamPolicy").at(0).body), Json::parse(c.written));
  }
}

// An answer with nothing of a policy in it is refused and not taken for an empty policy, since
// writing that back could wipe existing access. An etag alone is enough to go on, as the last row
// shows by reaching the write. Bindings that are absent are fine, but `null` is not.
TEST_F(ProjectSteps, APolicyOfAnotherShapeOrARefusedRequestFailsTheGrant) {
  const struct {
    ScriptedAnswer read;
    ScriptedAnswer write;
    std::string expected;
  } cases[] = {
      {{200, "{}"}, {200, "{}"}, "IAM 响应缺少 policy / bindings"},
      {{200, R"({"policy":[1]})"}, {200, "{}"}, "IAM policy 不是对象"},
      {{200, R"({"etag":"e","bindings":null})"}, {200, "{}"}, "IAM bindings 格式异常"},
      {{403, testing::google_error(403, "no")}, {200, "{}"}, "读取 IAM 策略失败 (HTTP 403 Forbidden): no"},
      {{200, R"({"etag":"e"})"},
       {409, testing::google_error(409, "stale etag")},
       "写入 IAM 策略失败 (HTTP 409 Conflict): stale etag"},
  };
  for (const auto& c : cases) {
    google.answer("/v3/projects/geo-lab-1:getIamPolicy", c.read);
    google.answer("/v3/projects/geo-lab-1:setIamPolicy", c.write);
    const auto outcome = apply_iam_roles(*client, token, "geo-lab-1", "me@example.com", {"roles/viewer"});
    EXPECT_EQ(outcome ? "ok" : outcome.error().detail, c.expected);
  }
}

// The check goes through project, billing and services in that order and reports the first
// mismatch. Rows four and five also have a storage service without a state, yet billing is what
// they are refused for. The account id is compared without regard to case: `0a-1` matches `0A-1`.
// A name without its prefix yields an empty actual id.
TEST_F(ProjectSteps, TheSelfCheckReadsProjectBillingAndEveryService) {
  const std::vector<std::string> services{"earthengine.googleapis.com", "storage.googleapis.com"};
  const std::string ee = "/v1/projects/geo-lab-1/services/earthengine.googleapis.com";
  const std::string storage = "/v1/projects/geo-lab-1/services/storage.googleapis.com";
  const struct {
    const char* project;
    const char* billing;
    const char* storage_state;
    // Tells whether the project was linked to a billing account. If not, billing is not read, even
    // though an account id is passed in.
    bool linked;
    std::string expected;
  } cases[] = {
      {R"({"state":"ACTIVE"})", R"({"billingEnabled":true,"billingAccountName":"billingAccounts/0a-1"})",
       R"({"state":"ENABLED"})", true, "ok"},
      {R"({"state":"ACTIVE"})", "{}", R"({"state":"ENABLED"})", false, "ok"},
      {"{}", "{}", "{}", false, "自检：项目未处于 ACTIVE（当前 ）"},
      {R"({"state":"ACTIVE"})", R"({"billingEnabled":false})", "{}", true, "自检：billingEnabled 不为 true"},
      {R"({"state":"ACTIVE"})", R"({"billingEnabled":true,"billingAccountName":"0A-1"})", "{}", true,
       "自检：结算账号不匹配 expect=0A-1 actual="},
      {R"({"state":"ACTIVE"})", "{}", R"({"state":"DISABLED"})", false,
       "自检：API `storage.googleapis.com` 状态为 DISABLED，期望 ENABLED"},
  };
  for (const auto& c : cases) {
    testing::FakeGoogle fresh;
    const ReconnectAtEnd reconnect_at_end{this};
    fresh.answer("/v3/projects/geo-lab-1", {200, c.project});
    fresh.answer("/v1/projects/geo-lab-1/billingInfo", {200, c.billing});
    fresh.answer(ee, {200, R"({"state":"ENABLED"})"});
    fresh.answer(storage, {200, c.storage_state});
    EXPECT_EQ(outcome(self_check(*client, token, "geo-lab-1", "0A-1", c.linked, services)), c.expected);
    // One read when linked and none otherwise.
    EXPECT_EQ(fresh.count("/v1/projects/geo-lab-1/billingInfo"), c.linked ? 1u : 0u);
  }
  google.answer("/v3/projects/geo-lab-1", {200, R"({"state":"ACTIVE"})"});
  // A service that cannot be read gets its own message with the HTTP status, apart from one that
  // is read but not enabled.
  google.answer(ee, {403, testing::google_error(403, "no")});
  EXPECT_EQ(outcome(self_check(*client, token, "geo-lab-1", std::nullopt, false, services)),
            "自检：读取服务 `earthengine.googleapis.com` 失败 (HTTP 403 Forbidden): no");
}

// An HTTP refusal is retried and in the end becomes an unspecified state, so the user can still
// register by hand. A request without any answer is an error instead.
TEST_F(ProjectSteps, TheRegistrationReadRetriesRefusalsAndEndsUnspecified) {
  const std::string config = "/v1/projects/geo-lab-1/config";
  google.script(config, {{503, "{}"}, {200, R"({"registrationState":"REGISTERED_NOT_COMMERCIALLY"})"}});
  auto registration = fetch_ee_registration(*client, token, "geo-lab-1");
  ASSERT_TRUE(registration.has_value());
  EXPECT_EQ(registration->state, "REGISTERED_NOT_COMMERCIALLY");
  EXPECT_EQ(registration->url, google.base_url() + "/register?project=geo-lab-1");
  // Looks at the second request, so the quota project header must survive a retry.
  EXPECT_EQ(google.requests(config).at(1).header("x-goog-user-project"), "geo-lab-1");
  EXPECT_TRUE(log.contains(logs::Level::Warn, kLogTarget,
                           "读取 EE ProjectConfig 第 1 次失败: HTTP 503 Service Unavailable: unknown"));

  google.answer(config, {403, testing::google_error(403, "not yet")});
  registration = fetch_ee_registration(*client, token, "geo-lab-1");
  ASSERT_TRUE(registration.has_value());
  EXPECT_EQ(registration->state, "REGISTRATION_STATE_UNSPECIFIED");
  // Two requests come from the script above and six from this call, which gives up after its sixth
  // attempt.
  EXPECT_EQ(google.count(config), 2u + 6u);
  EXPECT_EQ(log.count(logs::Level::Warn, kLogTarget, "读取 EE ProjectConfig 第 6 次失败: HTTP 403 Forbidden: not yet"),
            1);
  EXPECT_TRUE(log.contains(logs::Level::Warn, kLogTarget,
                           "读取 EE ProjectConfig 最终失败: HTTP 403 Forbidden: not yet，要求手动注册"));

  // A success without a state is treated like an unspecified registration, not as a failure.
  google.answer(config, {200, "{}"});
  EXPECT_EQ(fetch_ee_registration(*client, token, "geo-lab-1")->state, "REGISTRATION_STATE_UNSPECIFIED");

  support::Endpoints unreachable = support::endpoints();
  // Only the Earth Engine root is changed, to a port where no server is expected to listen.
  unreachable.earth_engine = "http://127.0.0.1:1";
  support::override_endpoints(unreachable);
  const auto failed = fetch_ee_registration(*client, token, "geo-lab-1");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().detail.starts_with("请求 http://127.0.0.1:1/v1/projects/geo-lab-1/config 网络失败"));
}

// Blanks around the state and its case do not matter, but the whole word has to match:
// `REGISTERED_LATER` begins like a registered state and still does not count.
TEST(RegistrationState, CountsOnlyTheThreeRegisteredStatesInAnyCase) {
  const struct {
    const char* state;
    bool registered;
  } cases[] = {
      {"REGISTERED_NOT_COMMERCIALLY", true},
      {" registered_not_commercially ", true},
      {"Registered", true},
      {"REGISTERED_COMMERCIALLY", true},
      {"REGISTRATION_STATE_UNSPECIFIED", false},
      {"NOT_REGISTERED", false},
      {"REGISTERED_LATER", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ee_registered(c.state), c.registered) << c.state;
}

}  // namespace
}  // namespace tessellar::gee::add_projects
