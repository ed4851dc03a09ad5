// The Google commands through the bridge of the running application, against the fake Google.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "support/json_text.hpp"
#include "support/timings.hpp"
#include "support_lib/files.hpp"
#include "support_lib/running_app.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::gee {
namespace {

// Sends a command through the shell's bridge and waits for its reply. A refused command is
// recorded as a failure together with its payload, but the test goes on; a payload that does not
// parse comes back as a null value.
support::Json answered(shell::headless::HeadlessShell& shell, const std::string& command,
                       const std::string& args = "{}") {
  const auto answer = shell.invoke_and_wait(command, args);
  EXPECT_TRUE(answer.ok) << command << ": " << answer.payload_json;
  auto parsed = support::parse_json(answer.payload_json);
  return parsed ? *parsed : support::Json();
}

// When Google denies the organisation search, the answer must come from the stored settings, and
// those settings must survive the failure.
TEST(GeeCommandsInTheRunningApp, AFailedOrganisationListingAnswersWhatTheSettingsKeep) {
  testing::FakeGoogle google;
  google.grant_token();
  google.answer("/v1/organizations:search", {403, testing::google_error(403, "denied")});
  testing::write_credentials();
  testing::install_toolchain_standins();
  config::AppSettings settings;
  settings.gcloud.organization_id = "222";
  settings.gcloud.organization_display_name = "Other";
  // The active organisation is the second in the list and the one that may not create projects, so
  // neither taking the first entry nor preferring one with the permission could produce the
  // expected answer.
  settings.gcloud.organizations = {{"111", "Lab", "", true}, {"222", "Other", "C02", false}};
  testing::store_settings(settings);

  testing::RunningApp app;
  app.wait_until_shown();
  const auto account = answered(app.shell(), "detect_gee_account_cmd");
  EXPECT_EQ(account["organization"], (support::Json{{"organizationId", "222"},
                                                    {"displayName", "Other"},
                                                    {"directoryCustomerId", "C02"},
                                                    {"canCreateProjects", false}}));
  ASSERT_EQ(account["organizations"].size(), 2u);
  EXPECT_EQ(account["organizations"][0]["organizationId"], "111");
  // The top-level flag follows the active organisation 222, although 111 in the same list has the
  // permission.
  EXPECT_EQ(account["canCreateProjects"], false);
  const auto stored = testing::stored_settings().gcloud;
  EXPECT_EQ(stored.organization_id, "222");
  // The failed search must not empty or reorder the stored list.
  EXPECT_EQ(stored.organizations, settings.gcloud.organizations);
  // Detected again, the same account and organisations leave the file alone.
  const int saves = testing::occurrences(testing::read_log_file(), "配置已持久化");
  answered(app.shell(), "detect_gee_account_cmd");
  // Saves are counted by their log line. The count was taken after the first detection, so only a
  // write made by the second one could change it.
  EXPECT_EQ(testing::occurrences(testing::read_log_file(), "配置已持久化"), saves);
  app.stop();
}

TEST(GeeCommandsInTheRunningApp, EveryCommandAnswersAgainstTheFakeGoogle) {
  // Starts from the current timings and shortens only the pause between sign-in checks, before the
  // application is running.
  support::Timings quick = support::timings();
  quick.gcloud_login_recheck_pause = std::chrono::milliseconds(1);
  support::override_timings(quick);
  testing::FakeGoogle google;
  google.grant_token();
  google.answer("/v1/organizations:search", {200, R"({"organizations":[{"name":"organizations/111","displayName":"Lab"},
      {"name":"organizations/222","displayName":"Other"}]})"});
  google.answer("/v3/organizations/111:testIamPermissions",
                {200, R"({"permissions":["resourcemanager.projects.create"]})"});
  // An empty object means that no permission was granted, so 222 is listed but cannot create
  // projects.
  google.answer("/v3/organizations/222:testIamPermissions", {200, "{}"});
  google.answer("/v1/projects",
                {200, R"({"projects":[{"projectId":"geo-lab-1","labels":{"tessellar-purpose":"x"}}]})"});
  google.answer(
      "/v1/projects/geo-lab-1/operations",
      {200, R"({"operations":[{"name":"projects/geo-lab-1/operations/op-1","metadata":{"state":"RUNNING"}}]})"});
  google.answer("/v1/billingAccounts", {200, R"({"billingAccounts":[{"name":"billingAccounts/0A-1","open":true}]})"});
  google.answer("/v3/projects/geo-lab-1:getIamPolicy",
                {200, R"({"bindings":[{"role":"roles/owner","members":["user:me@example.com"]}]})"});
  google.answer("/revoke", {200, "{}"});
  testing::write_credentials();
  testing::install_toolchain_standins();
  config::AppSettings settings;
  // Gives the section a value that differs from the default, so the comparison after signing out
  // has something to see cleared.
  settings.gcloud.current_project = "geo-lab-1";
  testing::store_settings(settings);

  testing::RunningApp app;
  app.wait_until_shown();
  auto& shell = app.shell();

  const auto account = answered(shell, "detect_gee_account_cmd");
  EXPECT_EQ(account["account"], "me@example.com");
  // No organisation is stored, so detection has to choose: 111 is both the first listed and the
  // only one with the create permission.
  EXPECT_EQ(account["organization"]["organizationId"], "111");
  // Moves away from the organisation that detection chose, so the switch is a real change, and it
  // must be announced once.
  const auto switched = answered(shell, "set_active_gee_organization_cmd", R"({"payload":{"organizationId":"222"}})");
  EXPECT_EQ(switched["organization"]["displayName"], "Other");
  EXPECT_EQ(shell.events_named("gee-active-organization-changed").size(), 1u);
  EXPECT_EQ(answered(shell, "detect_gee_projects_cmd")["projects"][0]["createdByTessellar"], true);
  const auto tasks = answered(shell, "detect_gee_tasks_cmd", R"({"payload":{"projectId":"geo-lab-1"}})");
  EXPECT_EQ(tasks["persist"]["upserted"], 1);
  // Reads back what the detection before it has just stored, so the two calls must stay in this
  // order. The operation id is the last segment of projects/geo-lab-1/operations/op-1.
  const auto cached = answered(shell, "list_cached_gee_tasks_cmd", R"({"payload":{"projectId":"geo-lab-1"}})");
  EXPECT_EQ(cached["tasks"][0]["operationId"], "op-1");
  EXPECT_EQ(answered(shell, "detect_billing_accounts_cmd",
                     R"({"payload":{"account":"me@example.com"}})")["billingAccounts"][0]["billingAccountId"],
            "0A-1");
  EXPECT_EQ(answered(shell, "detect_gee_project_members_cmd",
                     R"({"payload":{"projectId":"geo-lab-1"}})")["members"][0]["principal"],
            "me@example.com");
  // Signing out comes after the commands that need credentials. The scripted answer for /revoke
  // lets the message report that the remote token was withdrawn as well.
  const auto signed_out = answered(shell, "logout_gee_account_cmd");
  EXPECT_EQ(signed_out["message"], "已退出 Google 账号，并撤销远端令牌");
  EXPECT_EQ(testing::stored_settings().gcloud, config::GCloudConfig{});

  const std::string address = "https://accounts.google.com/o/oauth2/auth?client_id=test";
  const auto release = testing::make_temp_dir("sign-in") / "release";
  setenv("STANDIN_ADC_LOGIN", "0", 1);
  setenv("STANDIN_ADC_LOGIN_STDERR", ("Go to:\n    " + address + "\n").c_str(), 1);
  setenv("STANDIN_ADC_LOGIN_RELEASE", release.c_str(), 1);
  setenv("STANDIN_ADC_TOKEN", "ya29.new", 1);
  const auto relogin = answered(shell, "relogin_gee_account_cmd");
  // Signing in again begins by signing out, and after the logout above there is nobody left to
  // sign out.
  EXPECT_EQ(relogin["logout"]["message"], "当前未登录 Google 账号");
  EXPECT_EQ(relogin["authUrl"], address);
  testing::write_file(release, "");
  // The end of the sign-in is announced by an event some time after the release, so it is polled
  // for at most 2000 times 5 ms, about ten seconds. Running out of time shows up as a count of
  // zero in the check that follows.
  for (int i = 0; i < 2000 && shell.events_named("welcome-gcloud-auth-finished").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(shell.events_named("welcome-gcloud-auth-finished").size(), 1u);
  app.stop();

  // Read after the application has stopped, so what it logs while shutting down is searched too.
  const std::string log = testing::read_log_file();
  EXPECT_NE(log.find("已清空 settings.gcloud 会话字段"), std::string::npos);
  for (const char* secret : {testing::kRefreshToken, testing::kClientSecret, testing::kAccessToken}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace tessellar::gee
