/*
 * Drives the account, organisation and task commands against scripted Google answers and checks
 * the JSON reply together with what is left in the settings, the database, the events and the log.
 * The first tests call the merge and conversion functions directly. The GeeCommands tests mostly
 * send command names with JSON arguments through a headless shell, with settings that start from
 * stored_session() and a new database for each test. Google's answers have to be set before the
 * command that asks for them, and a test that needs a sign-in has to write the credentials itself.
 */
#include "services/dashboard/gee/commands.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_google.hpp"
#include "lib/command_list.hpp"
#include "services/dashboard/gee/detect_gee_task.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/text.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::gee {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedAnswer;

constexpr const char* kOrganizationSearch = "/v1/organizations:search";
constexpr const char* kOperations = "/v1/projects/geo-lab-1/operations";

// The signed-in starting point of the tests: 111 is active and may create projects, 222 is listed
// with a blank name and may not. The blank name matters, since the settings keep it as it is while
// answers turn it into null.
config::GCloudConfig stored_session() {
  return {"/opt/gcloud",
          "geo-lab-1",
          "old@example.com",
          "old",
          "111",
          "Lab",
          "C01",
          {{"111", "Lab", "C01", true}, {"222", "   ", "", false}}};
}

// The third field, the directory customer id, is left absent; once merged into the settings it
// shows as an empty text.
GeeOrganizationSummary organisation(std::string id, std::optional<std::string> name, bool can_create) {
  return {std::move(id), std::move(name), std::nullopt, can_create};
}

TEST(ApplyDetectResult, ASignedOutResultEmptiesTheSessionButKeepsTheToolAndProject) {
  auto gcloud = stored_session();
  // A default result has is_log false, which empties the account and organisations.
  apply_detect_result_to_gcloud(gcloud, GeeAccountDetectResult{});
  EXPECT_EQ(gcloud, (config::GCloudConfig{"/opt/gcloud", "geo-lab-1", "", "", "", "", "", {}}));
}

TEST(ApplyDetectResult, ASignedInResultReplacesAccountAndOrganisations) {
  GeeAccountDetectResult detected;
  detected.is_log = true;
  detected.account = "me@example.com";
  detected.username = "me";
  detected.organizations = {organisation("333", std::nullopt, true), organisation("444", "Other", false)};
  // Names the organisation that becomes active; its absent name and customer id are stored as
  // empty texts, replacing Lab and C01.
  detected.organization = detected.organizations[0];
  detected.organizations_listed = true;
  auto gcloud = stored_session();
  apply_detect_result_to_gcloud(gcloud, detected);
  EXPECT_EQ(gcloud, (config::GCloudConfig{"/opt/gcloud",
                                          "geo-lab-1",
                                          "me@example.com",
                                          "me",
                                          "333",
                                          "",
                                          "",
                                          {{"333", "", "", true}, {"444", "Other", "", false}}}));

  // Signed in without an account or any organisation.
  GeeAccountDetectResult bare;
  bare.is_log = true;
  // Marks the empty list as a real answer. With false here the stored organisations would stay, as
  // the next test shows.
  bare.organizations_listed = true;
  // Applied on top of the previous outcome, so there are filled fields to clear.
  apply_detect_result_to_gcloud(gcloud, bare);
  EXPECT_EQ(gcloud, (config::GCloudConfig{"/opt/gcloud", "geo-lab-1", "", "", "", "", "", {}}));
}

TEST(ApplyDetectResult, AFailedOrganisationListingKeepsTheStoredOrganisations) {
  GeeAccountDetectResult detected;
  detected.is_log = true;
  detected.account = "me@example.com";
  detected.username = "me";
  detected.can_create_projects = true;
  // The empty list of this result then means unknown, not none, so only the account and username
  // are replaced.
  detected.organizations_listed = false;
  auto gcloud = stored_session();
  apply_detect_result_to_gcloud(gcloud, detected);
  auto expected = stored_session();
  expected.active_account = "me@example.com";
  expected.username = "me";
  EXPECT_EQ(gcloud, expected);
}

TEST(OrganizationEntryToSummary, TrimsTheTextsAndTurnsBlankIntoNull) {
  // The id is passed through with its spaces; only the name and customer id are trimmed.
  const auto summary = organization_entry_to_summary({" 111 ", "  Lab ", "   ", true});
  EXPECT_EQ(support::to_json(summary).dump(),
            R"({"organizationId":" 111 ","displayName":"Lab","directoryCustomerId":null,"canCreateProjects":true})");
}

// The commands as the page reaches them: through the command table and the bridge.
class GeeCommands : public ::testing::Test {
 protected:
  // Hands settings and database to the app before the shell starts taking requests, because the
  // commands get their state from there. The raw pointers only borrow those shared objects for the
  // tests' own checks.
  void SetUp() override {
    const fs::path dir = testing::make_temp_dir("config");
    config::AppSettings settings;
    settings.gcloud = stored_session();
    auto owned =
        std::make_shared<config::GlobalConfigState>(config::ConfigManager{dir, dir / "settings.json"}, settings);
    state = owned.get();
    app.manage(owned);
    auto database = db::DbState::open_at(testing::make_temp_dir("data") / "tessellar.db");
    ASSERT_TRUE(database.has_value());
    auto shared_db = std::make_shared<db::DbState>(std::move(*database));
    database_state = shared_db.get();
    app.manage(shared_db);
    shell::ShellHooks hooks;
    hooks.on_request = lib::make_request_handler(lib::build_command_list(), app);
    shell.start(std::move(hooks));
    google.grant_token();
  }
  // Runs after every test of the fixture, so a secret logged on a failing path is caught too.
  void TearDown() override { testing::expect_no_secret_logged(log); }

  shell::headless::Answer call(const std::string& command, const std::string& args = "{}") {
    return shell.invoke_and_wait(command, args);
  }
  // Turns the settings path into a directory with a child, so a settings file can't be written
  // there. Removing that path makes saving work again.
  void block_saves() const { fs::create_directories(state->manager().settings_path / "x"); }

  testing::CapturedLog log;
  testing::FakeGoogle google;
  shell::headless::HeadlessShell shell;
  // Built from shell, so it has to stay declared after it.
  shell::AppHandle app{shell};
  config::GlobalConfigState* state = nullptr;
  db::DbState* database_state = nullptr;
};

TEST_F(GeeCommands, DetectionStoresTheAccountAndPrefersTheStoredOrganisation) {
  testing::write_credentials();
  // 333 comes first in the search, but the answer below picks 111, the organisation already active
  // in the settings.
  google.answer(kOrganizationSearch,
                {200, R"({"organizations":[{"name":"organizations/333"},{"name":"organizations/111"}]})"});
  google.answer("/v3/organizations/333:testIamPermissions",
                {200, R"({"permissions":["resourcemanager.projects.create"]})"});
  // An answer without permissions means no right to create projects, which also decides
  // canCreateProjects of the whole answer, as 111 is the chosen one.
  google.answer("/v3/organizations/111:testIamPermissions", {200, "{}"});
  const auto answer = call("detect_gee_account_cmd");
  ASSERT_TRUE(answer.ok) << answer.payload_json;
  EXPECT_EQ(
      answer.payload_json,
      R"({"isLog":true,"account":"me@example.com","username":"me",)"
      R"("organization":{"organizationId":"111","displayName":null,"directoryCustomerId":null,"canCreateProjects":false},)"
      R"("organizations":[{"organizationId":"333","displayName":null,"directoryCustomerId":null,"canCreateProjects":true},)"
      R"({"organizationId":"111","displayName":null,"directoryCustomerId":null,"canCreateProjects":false}],"canCreateProjects":false})");
  // Lab and C01 are gone: a successful listing replaces the stored records, even where it carries
  // no name.
  EXPECT_EQ(state->snapshot().gcloud, (config::GCloudConfig{"/opt/gcloud",
                                                            "geo-lab-1",
                                                            "me@example.com",
                                                            "me",
                                                            "111",
                                                            "",
                                                            "",
                                                            {{"333", "", "", true}, {"111", "", "", false}}}));
}

TEST_F(GeeCommands, ADetectionWhoseOrganisationListingFailedKeepsTheStoredOnes) {
  testing::write_credentials();
  // Only the organisation search fails; the sign-in itself still succeeds, so the account is
  // updated.
  google.answer(kOrganizationSearch, {503, testing::google_error(503, "unavailable")});
  const auto answer = call("detect_gee_account_cmd");
  ASSERT_TRUE(answer.ok) << answer.payload_json;
  // The answer says what the settings keep, which project creation then takes as its hint.
  EXPECT_NE(
      answer.payload_json.find(
          R"("organization":{"organizationId":"111","displayName":"Lab","directoryCustomerId":"C01",)"
          R"("canCreateProjects":true},"organizations":[{"organizationId":"111","displayName":"Lab",)"
          R"("directoryCustomerId":"C01","canCreateProjects":true},{"organizationId":"222",)"
          R"("displayName":null,"directoryCustomerId":null,"canCreateProjects":false}],"canCreateProjects":true)"),
      std::string::npos)
      << answer.payload_json;
  auto expected = stored_session();
  expected.active_account = "me@example.com";
  expected.username = "me";
  EXPECT_EQ(state->snapshot().gcloud, expected);
}

TEST_F(GeeCommands, ADetectionWithoutCredentialsClearsTheSessionAndAFailedSaveIsOnlyLogged) {
  block_saves();
  const auto answer = call("detect_gee_account_cmd");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(
      answer.payload_json,
      R"({"isLog":false,"account":null,"username":null,"organization":null,"organizations":[],"canCreateProjects":false})");
  // The save failed, so the settings in memory keep the old session instead of running ahead of
  // the file, though the answer already says signed out.
  EXPECT_EQ(state->snapshot().gcloud, stored_session());
  const auto warnings = log.messages("detect_gee_account");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("账号/组织写入 settings.json 失败: ")) << warnings[0];

  fs::remove_all(state->manager().settings_path);
  ASSERT_TRUE(call("detect_gee_account_cmd").ok);
  EXPECT_EQ(state->snapshot().gcloud, (config::GCloudConfig{"/opt/gcloud", "geo-lab-1", "", "", "", "", "", {}}));
}

TEST_F(GeeCommands, SwitchingTheOrganisationSavesItAndAnnouncesTheReply) {
  // The id is trimmed and the unknown key x is ignored.
  const auto answer = call("set_active_gee_organization_cmd", R"({"payload":{"organizationId":"  222 ","x":1}})");
  ASSERT_TRUE(answer.ok) << answer.payload_json;
  EXPECT_EQ(
      answer.payload_json,
      R"({"organization":{"organizationId":"222","displayName":null,"directoryCustomerId":null,"canCreateProjects":false},)"
      R"("organizations":[{"organizationId":"111","displayName":"Lab","directoryCustomerId":"C01","canCreateProjects":true},)"
      R"({"organizationId":"222","displayName":null,"directoryCustomerId":null,"canCreateProjects":false}],"canCreateProjects":false})");
  const auto gcloud = state->snapshot().gcloud;
  EXPECT_EQ(gcloud.organization_id, "222");
  // Copied as stored, while the answer above shows null for the same blank name.
  EXPECT_EQ(gcloud.organization_display_name, "   ");
  EXPECT_EQ(gcloud.organization_directory_customer_id, "");
  const auto events = shell.events_named(kActiveOrganizationChangedEvent);
  ASSERT_EQ(events.size(), 1u);
  // The event carries exactly the text of the answer, so listeners and caller see the same state.
  EXPECT_EQ(events[0].payload_json, answer.payload_json);

  // The same organisation again saves and announces again; the array form is read too.
  ASSERT_TRUE(call("set_active_gee_organization_cmd", R"({"payload":["222"]})").ok);
  EXPECT_EQ(shell.events_named(kActiveOrganizationChangedEvent).size(), 2u);

  // An announcement that fails is only a warning.
  shell.set_emit_failure("no window");
  EXPECT_TRUE(call("set_active_gee_organization_cmd", R"({"payload":["111"]})").ok);
  // The failed announcement does not undo the saved switch.
  EXPECT_EQ(state->snapshot().gcloud.organization_id, "111");
  EXPECT_TRUE(
      log.contains(logs::Level::Warn, "detect_gee_account", "推送 gee-active-organization-changed 失败: no window"));
}

// The page's start-up detection is still waiting for the organisation search when the user
// switches: the switch stands, in the settings and in the detection's answer.
TEST_F(GeeCommands, ASwitchMadeWhileADetectionRunsStands) {
  testing::write_credentials();
  ScriptedAnswer slow_search{200, R"({"organizations":[{"name":"organizations/111"},{"name":"organizations/222"}]})"};
  // Long enough for the switch to be made before the search is answered.
  slow_search.delay = std::chrono::milliseconds(1500);
  google.answer(kOrganizationSearch, slow_search);
  google.answer("/v3/organizations/111:testIamPermissions",
                {200, R"({"permissions":["resourcemanager.projects.create"]})"});
  google.answer("/v3/organizations/222:testIamPermissions", {200, "{}"});
  // Started without waiting, unlike call(), so the switch can be sent meanwhile.
  auto detection = shell.invoke("detect_gee_account_cmd", shell::JsonArgs{"{}"});
  // Waits up to about 5 seconds, 1000 times 5 ms, until the search has reached the server.
  // Switching earlier could come before the detection had begun, and nothing would overlap.
  for (int waited = 0; google.count(kOrganizationSearch) == 0 && waited < 1000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(google.count(kOrganizationSearch), 1u);
  ASSERT_TRUE(call("set_active_gee_organization_cmd", R"({"payload":["222"]})").ok);

  const auto detected = detection.get();
  ASSERT_TRUE(detected.ok) << detected.payload_json;
  const auto answer = nlohmann::json::parse(detected.payload_json);
  // 111 was active when the detection began and is in its listing too, so an answer built on that
  // starting state would name it. canCreateProjects follows 222, which was given no permission.
  EXPECT_EQ(answer.at("organization").at("organizationId"), "222");
  EXPECT_EQ(answer.at("canCreateProjects"), false);
  EXPECT_EQ(state->snapshot().gcloud.organization_id, "222");
  EXPECT_EQ(state->snapshot().gcloud.organizations.size(), 2u);
}

TEST_F(GeeCommands, SwitchRefusals) {
  struct Case {
    const char* args;
    const char* answer;
  };
  // Refusals come in two forms: an object with a code from the command itself, and a plain JSON
  // string where the arguments can't be decoded. Ids are compared as text, so 0111 is not 111.
  const Case cases[] = {
      {R"({"payload":{"organizationId":"   "}})",
       R"({"code":"INTERNAL_ERROR","message":"organizationId 不能为空","success":false})"},
      {R"({"payload":{"organizationId":"0111"}})",
       R"({"code":"INTERNAL_ERROR","message":"组织 `0111` 不在已探测列表中，请先刷新 Google 账号","success":false})"},
      {R"({"payload":{}})",
       R"("invalid args `payload` for command `set_active_gee_organization_cmd`: missing field `organizationId`")"},
      {R"({"payload":"111"})",
       R"("invalid args `payload` for command `set_active_gee_organization_cmd`: invalid type: string \"111\", expected struct SetActiveGeeOrganizationPayload")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = call("set_active_gee_organization_cmd", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload_json, c.answer);
  }
  // 222 is a valid choice, so only the blocked save can refuse it; the old organisation stays
  // active and nothing is announced.
  block_saves();
  EXPECT_FALSE(call("set_active_gee_organization_cmd", R"({"payload":{"organizationId":"222"}})").ok);
  EXPECT_EQ(state->snapshot().gcloud.organization_id, "111");
  EXPECT_TRUE(shell.events_named(kActiveOrganizationChangedEvent).empty());
}

TEST_F(GeeCommands, ALiveTaskListingIsStoredAndAnEarlyEndedOneArchivesNothing) {
  testing::write_credentials();
  google.answer(kOperations, {200, R"({"operations":[
      {"name":"projects/geo-lab-1/operations/a","metadata":{"state":"RUNNING"}},
      {"name":"projects/geo-lab-1/operations/b","metadata":{"state":"PENDING"}}]})"});
  auto first = call("detect_gee_tasks_cmd", R"({"payload":{"projectId":"geo-lab-1"}})");
  ASSERT_TRUE(first.ok) << first.payload_json;
  EXPECT_NE(first.payload_json.find(R"("persist":{"ok":true,"upserted":2,"archived":0,"message":null})"),
            std::string::npos);

  // The first page offers more, the second is a maintenance page: "a" may well be on it.
  google.script(kOperations, {{200, R"({"operations":[{"name":"projects/geo-lab-1/operations/b",
                                 "metadata":{"state":"RUNNING"}}],"nextPageToken":"2"})"},
                              {200, "<html>maintenance</html>", "text/html"}});
  auto partial = call("detect_gee_tasks_cmd", R"({"payload":["geo-lab-1"]})");
  ASSERT_TRUE(partial.ok) << partial.payload_json;
  // The page that did arrive is stored, b being the one upsert. a is not archived, as its absence
  // proves nothing, and the message says so with the note on incomplete listings.
  EXPECT_NE(partial.payload_json.find(R"("persist":{"ok":true,"upserted":1,"archived":0,"message":")" +
                                      std::string(kIncompleteListingNote) + "\"}"),
            std::string::npos)
      << partial.payload_json;
  auto cached = call("list_cached_gee_tasks_cmd", R"({"payload":{"projectId":"geo-lab-1"}})");
  ASSERT_TRUE(cached.ok);
  EXPECT_NE(cached.payload_json.find("operations/a"), std::string::npos);

  // A complete listing of the active tasks archives the one no longer returned.
  google.answer(kOperations, {200, R"({"operations":[{"name":"projects/geo-lab-1/operations/b",
                                 "metadata":{"state":"RUNNING"}}]})"});
  // b is listed and updated, while a is missing from a listing that ran to its end: one upsert,
  // one archived.
  auto complete = call("detect_gee_tasks_cmd", R"({"payload":{"projectId":"geo-lab-1","scope":"active"}})");
  ASSERT_TRUE(complete.ok);
  EXPECT_NE(complete.payload_json.find(R"("persist":{"ok":true,"upserted":1,"archived":1,"message":null})"),
            std::string::npos);
  cached = call("list_cached_gee_tasks_cmd", R"({"payload":{"projectId":"geo-lab-1"}})");
  EXPECT_EQ(cached.payload_json.find("operations/a"), std::string::npos);
}

TEST_F(GeeCommands, AFailedStoreShowsOnlyInTheReceipt) {
  testing::write_credentials();
  google.answer(kOperations, {200, R"({"operations":[{"name":"projects/geo-lab-1/operations/a"}]})"});
  // Removes the table after set-up, so the listing from Google works and only storing it fails.
  ASSERT_TRUE(
      database_state->with_conn([](db::Connection& conn) { return conn.execute_batch("DROP TABLE gee_tasks"); }));
  auto answer = call("detect_gee_tasks_cmd", R"({"payload":{"projectId":"geo-lab-1","scope":"all"}})");
  ASSERT_TRUE(answer.ok) << answer.payload_json;
  // The answer stays ok, with the failure inside persist. The text is matched only up to the
  // database's own wording, which is left open.
  EXPECT_NE(
      answer.payload_json.find(R"("persist":{"ok":false,"upserted":0,"archived":0,"message":"本地数据库异常。详情: )"),
      std::string::npos)
      << answer.payload_json;
  const auto messages = log.messages("detect_gee_task");
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("EE 任务落盘失败 project_id=geo-lab-1: 本地数据库异常。详情: ");
  }));
}

TEST_F(GeeCommands, TheCachedListingNeedsNoNetworkAndNoSignIn) {
  // The project id is trimmed, and the message "cache" marks an answer that came from the stored
  // tasks.
  auto answer = call("list_cached_gee_tasks_cmd", R"({"payload":{"projectId":" geo-lab-1 "}})");
  ASSERT_TRUE(answer.ok) << answer.payload_json;
  EXPECT_EQ(answer.payload_json,
            R"({"projectId":"geo-lab-1","account":null,"scope":"all","tasks":[],"activeCount":0,)"
            R"("recommendedPollIntervalMs":0,"persist":{"ok":true,"upserted":0,"archived":0,"message":"cache"}})");
  EXPECT_TRUE(google.all_requests().empty());
  // A project id that is too short is refused by the command with a code, whereas the unknown
  // scope below already fails as the arguments are decoded.
  answer = call("list_cached_gee_tasks_cmd", R"({"payload":{"projectId":"ab"}})");
  EXPECT_EQ(
      answer.payload_json,
      R"({"code":"GCLOUD_AUTH_ERROR","message":"gcloud 运行遭遇阻碍。详情: 无效的 projectId `ab`：长度须为 6–30","success":false})");
  answer = call("detect_gee_tasks_cmd", R"({"payload":{"projectId":"geo-lab-1","scope":"recent"}})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(
      answer.payload_json,
      R"("invalid args `payload` for command `detect_gee_tasks_cmd`: unknown variant `recent`, expected `active` or `all`")");
}

TEST_F(GeeCommands, WithoutASignInTheNetworkListingsAskToSignIn) {
  // No credentials are written in this test, so each command stops at the missing file and names
  // its full path in the message.
  const std::string missing = "gcloud 运行遭遇阻碍。详情: 未找到 gcloud ADC 凭证缓存: " +
                              support::path_text(adc_credentials_path(testing::gee_data_dir())) + "；请先登录";
  // The arguments are well formed for their commands, so the refusal can only come from the
  // missing sign-in.
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"detect_gee_projects_cmd", "{}"},
           {"detect_gee_tasks_cmd", R"({"payload":{"projectId":"geo-lab-1"}})"},
           {"detect_billing_accounts_cmd", R"({"payload":{"account":"me@example.com"}})"},
           {"detect_gee_project_members_cmd", R"({"payload":{"projectId":"geo-lab-1"}})"}}) {
    SCOPED_TRACE(command);
    const auto answer = call(command, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload_json, R"({"code":"GCLOUD_AUTH_ERROR","message":")" + missing + R"(","success":false})");
  }
}

TEST_F(GeeCommands, SignOutWithoutTheSettingsStateIsRefused) {
  // Nothing is managed by this second app, so the settings lookup finds no state. The command
  // function is called directly, as this shell was started with no request handler.
  shell::headless::HeadlessShell bare_shell;
  shell::AppHandle bare{bare_shell};
  auto refused = logout_gee_account_cmd(bare);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, error::ErrorKind::Other);
  EXPECT_EQ(refused.error().detail, "配置状态不可用");
}

}  // namespace
}  // namespace tessellar::gee
