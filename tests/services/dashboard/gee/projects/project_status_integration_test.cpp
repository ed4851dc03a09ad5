/*
 * Runs the project status query and the registration check against a fake Google server and
 * compares what the caller would get. The fixture shortens the waits, provides a token and
 * credentials, and scripts healthy answers for two services, billing and the Earth Engine config;
 * a test then replaces the answers it is about. The status reads these in turn and fails as a
 * whole at the first failing step. The registration check reads the config with retries and turns
 * a lasting refusal into an unspecified state.
 */
#include "services/dashboard/gee/projects/project_status.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "support/json_record.hpp"
#include "support/timings.hpp"

namespace tessellar::gee::add_projects {
namespace {

using support::Json;
using testing::ScriptedAnswer;

// These paths hold the trimmed id while the fixture's helpers ask for ` geo-lab-1 ` by default, so
// an id that was not trimmed would miss the scripted answers.
constexpr const char* kEeService = "/v1/projects/geo-lab-1/services/earthengine.googleapis.com";
constexpr const char* kStorageService = "/v1/projects/geo-lab-1/services/storage.googleapis.com";
constexpr const char* kBilling = "/v1/projects/geo-lab-1/billingInfo";
constexpr const char* kConfig = "/v1/projects/geo-lab-1/config";

// Starts each test from a healthy, registered project with billing, so that a test needs to script
// only what differs.
class ProjectStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    // Just the two waits set here are shortened; the rest keep their defaults. They have to be in
    // place before a request is made, and `TearDown` puts the defaults back for later tests.
    support::Timings fast;
    fast.ee_config_retry_pause = std::chrono::milliseconds(1);
    fast.billing_request_spacing = std::chrono::milliseconds(1);
    support::override_timings(fast);
    google.grant_token();
    // Without this file both calls end before their first request, as the last test shows.
    testing::write_credentials();
    google.answer(kEeService, {200, R"({"state":"ENABLED"})"});
    google.answer(kStorageService, {200, R"({"state":"ENABLED"})"});
    google.answer(kBilling, {200, R"({"billingEnabled":true,"billingAccountName":"billingAccounts/0A-1"})"});
    google.answer(kConfig, {200, R"({"registrationState":"REGISTERED_NOT_COMMERCIALLY"})"});
  }
  void TearDown() override {
    // Runs after every test of the fixture, so error paths are searched for leaked secrets just as
    // successful ones are.
    testing::expect_no_secret_logged(log);
    support::override_timings({});
  }

  // Gives the result as JSON text or, on failure, the display text, which puts a general gcloud
  // sentence before the detail.
  std::string status(const std::string& project_id = " geo-lab-1 ") {
    const auto result = get_gee_project_status(project_id);
    return result ? support::to_json(*result).dump() : "error: " + error::display_text(result.error());
  }
  std::string registration(const std::string& project_id = " geo-lab-1 ") {
    const auto result = check_gee_project_registration(project_id);
    return result ? support::to_json(*result).dump() : "error: " + error::display_text(result.error());
  }
  // Built on the root of the fake server, since the expected link depends on where that server
  // runs.
  std::string page() const { return google.base_url() + "/register?project=geo-lab-1"; }

  // Declared before the server, so it is created first and destroyed last and covers the server's
  // whole lifetime.
  testing::CapturedLog log;
  testing::FakeGoogle google;
};

// The whole JSON text is compared, which pins key names and key order as well as the values. The
// account arrives as `billingAccounts/0A-1` and is reported as `0A-1`.
TEST_F(ProjectStatus, GathersBothServicesBillingAndTheRegistration) {
  EXPECT_EQ(status(), R"({"projectId":"geo-lab-1","apis":[)"
                      R"({"api":"earthengine.googleapis.com","state":"ENABLED","enabled":true},)"
                      R"({"api":"storage.googleapis.com","state":"ENABLED","enabled":true}],)"
                      R"("allApisEnabled":true,"billingEnabled":true,"billingAccountId":"0A-1","isRegistered":true,)"
                      R"("registrationState":"REGISTERED_NOT_COMMERCIALLY","registrationUrl":")" +
                          page() + R"("})");
  // The quota project header belongs on the Earth Engine request; the service query has to go out
  // without it.
  EXPECT_EQ(google.requests(kEeService).at(0).headers.count("x-goog-user-project"), 0u);
  EXPECT_EQ(google.requests(kConfig).at(0).header("x-goog-user-project"), "geo-lab-1");
  EXPECT_TRUE(
      log.contains(logs::Level::Info, "tessellar_lib::services::dashboard::gee::add_projects",
                   "项目状态 project_id=geo-lab-1 apis_ok=true billing=true ee_state=REGISTERED_NOT_COMMERCIALLY"));
}

// A missing value or one of the wrong type becomes a default instead of failing the status. The
// service state is passed on as read, but only an exact `ENABLED` counts, so `enabled` is shown
// and still not enabled. The text `"true"` is no boolean and leaves billing off. The registration
// state is looser: `registered` in lower case counts.
TEST_F(ProjectStatus, ReadsEachAnswerLeniently) {
  const struct {
    const char* storage;
    const char* billing;
    const char* config;
    std::string storage_state;
    bool all_enabled;
    bool billing_enabled;
    // Held as JSON so that a row can tell an empty id from null: `billingAccounts/` gives an empty
    // id, while an empty name, a number or another prefix gives null.
    Json billing_account;
    std::string registration;
  } cases[] = {
      {R"({"state":"enabled"})", R"({"billingEnabled":"true","billingAccountName":"billingAccounts/"})", "{}",
       "enabled", false, false, "", "REGISTRATION_STATE_UNSPECIFIED"},
      {"{}", R"({"billingAccountName":"accounts/0A-1"})", R"({"registrationState":"NOT_REGISTERED"})", "UNKNOWN", false,
       false, nullptr, "NOT_REGISTERED"},
      {R"({"state":3})", R"({"billingEnabled":false,"billingAccountName":7})", R"({"registrationState":5})", "UNKNOWN",
       false, false, nullptr, "REGISTRATION_STATE_UNSPECIFIED"},
      {R"({"state":"DISABLED"})", R"({"billingEnabled":true,"billingAccountName":""})",
       R"({"registrationState":"registered"})", "DISABLED", false, true, nullptr, "registered"},
  };
  for (const auto& c : cases) {
    // Replaces the answers from `SetUp`. The Earth Engine service is left alone, so the first
    // entry stays enabled and storage alone decides `allApisEnabled`.
    google.answer(kStorageService, {200, c.storage});
    google.answer(kBilling, {200, c.billing});
    google.answer(kConfig, {200, c.config});
    const auto result = get_gee_project_status("geo-lab-1");
    ASSERT_TRUE(result.has_value()) << result.error().detail;
    const auto json = support::to_json(*result);
    EXPECT_EQ(json["apis"][0]["enabled"], true);
    EXPECT_EQ(json["apis"][1]["state"], c.storage_state);
    EXPECT_EQ(json["apis"][1]["enabled"], false);
    EXPECT_EQ(json["allApisEnabled"], c.all_enabled);
    EXPECT_EQ(json["billingEnabled"], c.billing_enabled);
    EXPECT_EQ(json["billingAccountId"], c.billing_account);
    EXPECT_EQ(json["registrationState"], c.registration);
    EXPECT_EQ(json["isRegistered"], c.registration == "registered");
  }
}

// The steps run in the order of the rows: Earth Engine service, storage service, billing,
// registration. An error body without a message is reported as `unknown error`.
TEST_F(ProjectStatus, TheFirstFailingStepFailsTheWholeStatus) {
  const struct {
    const char* path;
    ScriptedAnswer answer;
    std::string error;
  } cases[] = {
      {kEeService,
       {500, testing::google_error(500, "boom")},
       "查询 API `earthengine.googleapis.com` 状态失败 (HTTP 500 Internal Server Error): boom"},
      {kStorageService,
       {403, testing::google_error(403, "denied")},
       "查询 API `storage.googleapis.com` 状态失败 (HTTP 403 Forbidden): denied"},
      {kBilling, {404, "{}"}, "查询结算账号状态失败 (HTTP 404 Not Found): unknown error"},
      {kConfig,
       {403, testing::google_error(403, "not yet")},
       "读取 Earth Engine 注册状态失败 (HTTP 403 Forbidden): not yet"},
  };
  for (const auto& c : cases) {
    // A new server for each row starts its request counts at zero; `status()` is expected to reach
    // this one and not the fixture's.
    testing::FakeGoogle fresh;
    fresh.grant_token();
    for (const char* path : {kEeService, kStorageService}) fresh.answer(path, {200, R"({"state":"ENABLED"})"});
    fresh.answer(kBilling, {200, "{}"});
    fresh.answer(kConfig, {200, "{}"});
    // Set last, so that it takes the place of the healthy answer for the same path.
    fresh.answer(c.path, c.answer);
    EXPECT_EQ(status(), "error: gcloud 运行遭遇阻碍。详情: " + c.error);
    // The status query reads the config once and does not retry a refusal, unlike the registration
    // check below.
    if (std::string_view(c.path) == kConfig) {
      EXPECT_EQ(fresh.count(kConfig), 1u);
    }
    // Shows that the services are asked one after the other and that the first failure ends the
    // query.
    if (std::string_view(c.path) == kEeService) {
      EXPECT_EQ(fresh.count(kStorageService), 0u);
    }
  }
}

TEST_F(ProjectStatus, ARequestWithoutAnswerIsNamedByItsStep) {
  // Starts from a copy of the current endpoints so that only the service query loses its server.
  support::Endpoints unreachable = support::endpoints();
  unreachable.service_usage = "http://127.0.0.1:1";
  support::override_endpoints(unreachable);
  const auto result = get_gee_project_status("geo-lab-1");
  ASSERT_FALSE(result.has_value());
  // The step's own text wraps the display text of the transport error, hence the gcloud sentence
  // in the middle. Only the beginning is compared, because the rest depends on the network layer.
  EXPECT_TRUE(result.error().detail.starts_with(
      "查询 API `earthengine.googleapis.com` 状态失败: gcloud 运行遭遇阻碍。详情: 请求 http://127.0.0.1:1/v1/"))
      << result.error().detail;
}

TEST_F(ProjectStatus, TheRegistrationCheckUsesTheRetryingReader) {
  // The scripted answers are served in turn: the 503 uses up the first attempt and the second one
  // succeeds.
  google.script(kConfig, {{503, "{}"}, {200, R"({"registrationState":"REGISTERED_COMMERCIALLY"})"}});
  EXPECT_EQ(
      registration(),
      R"({"isRegistered":true,"registrationState":"REGISTERED_COMMERCIALLY","registrationUrl":")" + page() + R"("})");
  EXPECT_TRUE(log.contains(logs::Level::Info, "tessellar_lib::services::dashboard::gee::add_projects",
                           "EE 注册检测 project_id=geo-lab-1 state=REGISTERED_COMMERCIALLY"));
  // This refusal stays for every attempt. The check then ends well with an unspecified state,
  // where `status()` would fail on the same 403.
  google.answer(kConfig, {403, testing::google_error(403, "not yet")});
  EXPECT_EQ(registration(),
            R"({"isRegistered":false,"registrationState":"REGISTRATION_STATE_UNSPECIFIED","registrationUrl":")" +
                page() + R"("})");
}

// Covers two reasons to stop early, a reserved word in the id and missing credentials. Both calls
// must give the same text for each.
TEST_F(ProjectStatus, RefusalsComeBeforeAnyRequest) {
  const std::string reserved =
      "error: gcloud 运行遭遇阻碍。详情: 无效的 projectId `my-google-lab`：包含 Google 保留词 "
      "`google`，请更换名称后重试";
  EXPECT_EQ(status("my-google-lab"), reserved);
  EXPECT_EQ(registration("my-google-lab"), reserved);
  // Removed only after the id cases, so those are refused for the id while the credentials still
  // exist.
  std::filesystem::remove(gee::adc_credentials_path(testing::gee_data_dir()));
  const auto missing = status();
  EXPECT_TRUE(missing.starts_with("error: gcloud 运行遭遇阻碍。详情: 未找到 gcloud ADC 凭证缓存: ")) << missing;
  EXPECT_EQ(registration(), missing);
  // These counts cover all four calls above, so neither refusal may have cost a request.
  EXPECT_EQ(google.count(kEeService), 0u);
  EXPECT_EQ(google.count(kConfig), 0u);
}

}  // namespace
}  // namespace tessellar::gee::add_projects
