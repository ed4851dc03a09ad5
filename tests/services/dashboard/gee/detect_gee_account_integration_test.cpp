#include "services/dashboard/gee/detect_gee_account.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "support/captured_run.hpp"
#include "support/json_record.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::gee {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScriptedAnswer;

constexpr const char* kSearch = "/v1/organizations:search";
constexpr const char* kLogTarget = "tessellar_lib::services::dashboard::gee::detect_gee_account";

std::string permission_path(const std::string& id) { return "/v3/organizations/" + id + ":testIamPermissions"; }

class AccountDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    google.grant_token();
    // A listing without organisations is the default, so the account tests can leave that part of
    // the detection aside.
    google.answer(kSearch, {200, "{}"});
    testing::install_toolchain_standins();
    record_file = testing::make_temp_dir("runs") / "record.txt";
    stdin_file = record_file.parent_path() / "stdin.txt";
    setenv("STANDIN_RECORD", record_file.c_str(), 1);
    setenv("STANDIN_PYTHON_STDIN_RECORD", stdin_file.c_str(), 1);
  }
  void TearDown() override {
    for (const char* name :
         {"STANDIN_RECORD", "STANDIN_PYTHON_STDIN_RECORD", "STANDIN_PYTHON_STDOUT", "STANDIN_GCLOUD_ACCOUNT_STDOUT",
          "STANDIN_GCLOUD_ACCOUNT_EXIT", "STANDIN_GCLOUD_AUTH_LIST_STDOUT", "STANDIN_GCLOUD_AUTH_LIST_EXIT"}) {
      unsetenv(name);
    }
    testing::expect_no_secret_logged(log);
  }

  error::Result<GeeAccountDetectResult> detect(const std::optional<std::string>& preferred = std::nullopt) {
    return detect_gee_account_with_preferred_org(preferred);
  }
  std::string detected(const std::optional<std::string>& preferred = std::nullopt) {
    auto result = detect(preferred);
    return result ? support::to_json(*result).dump() : "error: " + result.error().detail;
  }
  // Every stand-in run as its arguments joined by spaces; a Python run as "-c" alone.
  std::vector<std::string> runs() const {
    std::vector<std::string> found;
    bool in_run = false;
    std::istringstream text(testing::read_file(record_file));
    for (std::string line; std::getline(text, line);) {
      // The record has one "arg=" line for each argument, and a line without that prefix closes
      // the current run. "arg=auth" followed by "arg=list" thus becomes "auth list", and the next
      // prefixed line after a break starts a new entry.
      if (!line.starts_with("arg=")) {
        in_run = false;
        continue;
      }
      const std::string arg = line.substr(4);
      if (!in_run) {
        found.push_back(arg);
        // Arguments after "-c" are dropped, which keeps the script's text out of the comparisons,
        // so they still hold when the script changes.
        in_run = true;
      } else if (found.back() != "-c") {
        found.back() += " " + arg;
      }
    }
    return found;
  }

  testing::CapturedLog log;
  testing::FakeGoogle google;
  fs::path record_file;
  fs::path stdin_file;
};

TEST_F(AccountDetection, NobodySignedInIsTheSignedOutResultWithoutRunsOrRequests) {
  // Being signed out also denies project creation, unlike a signed-in account without
  // organisations, for which the next test expects true.
  EXPECT_EQ(
      detected(),
      R"({"isLog":false,"account":null,"username":null,"organization":null,"organizations":[],"canCreateProjects":false})");
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(google.all_requests().empty());
  EXPECT_TRUE(log.contains(logs::Level::Info, kLogTarget, "私有 gcloud 未登录（无 ADC 凭证）"));
}

TEST_F(AccountDetection, TheCredentialAccountNeedsNeitherGcloudNorTheScript) {
  // The spaces around the address must be gone from both the account and the user name made from
  // it.
  testing::write_credentials(testing::credentials(" me@example.com "));
  EXPECT_EQ(
      detected(),
      R"({"isLog":true,"account":"me@example.com","username":"me","organization":null,"organizations":[],"canCreateProjects":true})");
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(log.contains(
      logs::Level::Info, kLogTarget,
      R"(私有 gcloud 已登录 account=Some("me@example.com") username=Some("me") orgs=0 active=None can_create=true)"));
}

TEST_F(AccountDetection, TheAccountSourcesAreAskedInOrderUntilOneNamesAValidAccount) {
  // An empty account in the credentials file keeps the user signed in but makes the detection turn
  // to its other sources.
  testing::write_credentials(testing::credentials(""));
  struct Case {
    const char* configured;
    const char* configured_exit;
    const char* auth_list;
    const char* script;
    std::optional<std::string> account;
    std::optional<std::string> username;
    std::vector<std::string> runs;
  };
  const std::vector<std::string> all_three = {"config get-value account --quiet", "auth list --format=json --quiet",
                                              "-c"};
  const Case cases[] = {
      {" c@x.com \n", "0", "", "", "c@x.com", "c", {"config get-value account --quiet"}},
      {"(unset)",
       "0",
       R"([{"account":"a@x.com","status":""},{"account":" b@x.com ","status":" active "}])",
       "",
       "b@x.com",
       "b",
       {"config get-value account --quiet", "auth list --format=json --quiet"}},
      {"",
       "0",
       R"([{"account":"nobody"},{"account":"a@x.com"},{"account":"z@x.com","status":"ACTIVE "}])",
       "",
       "z@x.com",
       "z",
       {"config get-value account --quiet", "auth list --format=json --quiet"}},
      {"",
       "0",
       R"([{"account":"nobody","status":"ACTIVE"},{"account":"a@x.com"}])",
       "",
       "a@x.com",
       "a",
       {"config get-value account --quiet", "auth list --format=json --quiet"}},
      {"c@x.com", "1", "not json", R"({"ok":true,"email":" d@x.com ","name":" Dee "})", "d@x.com", "Dee", all_three},
      {"", "0", "{}", R"({"ok":true,"email":"d@x.com","name":"   "})", "d@x.com", "d", all_three},
      {"", "0", "[]", R"({"ok":true,"email":"@x.com","name":""})", "@x.com", "@x.com", all_three},
      {"", "0", "[]", R"({"ok":false,"error":"HTTP Error 401"})", std::nullopt, std::nullopt, all_three},
      {"", "0", "[]", "not json", std::nullopt, std::nullopt, all_three},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.configured) + " | " + c.auth_list + " | " + c.script);
    // One record collects the runs of several programs, so runs of the previous row would be
    // compared again if the file stayed.
    fs::remove(record_file);
    fs::remove(stdin_file);
    setenv("STANDIN_GCLOUD_ACCOUNT_STDOUT", c.configured, 1);
    setenv("STANDIN_GCLOUD_ACCOUNT_EXIT", c.configured_exit, 1);
    setenv("STANDIN_GCLOUD_AUTH_LIST_STDOUT", c.auth_list, 1);
    setenv("STANDIN_PYTHON_STDOUT", c.script, 1);
    auto result = detect();
    ASSERT_TRUE(result.has_value()) << result.error().detail;
    // Holds for the last two rows as well: when no source names an account, the detection still
    // succeeds as signed in, with a null account and user name.
    EXPECT_TRUE(result->is_log);
    EXPECT_EQ(result->account, c.account);
    EXPECT_EQ(result->username, c.username);
    EXPECT_EQ(runs(), c.runs);
    // Three runs mean that the script was reached. It gets the token on standard input, ended by a
    // newline.
    if (c.runs.size() == 3) {
      EXPECT_EQ(testing::read_file(stdin_file), std::string(testing::kAccessToken) + "\n");
    }
  }
}

TEST_F(AccountDetection, WithoutAnAccountInTheFileAMissingGcloudFailsTheDetection) {
  testing::write_credentials(testing::credentials(""));
  // A gcloud that is missing ends the detection with an error, whereas one that runs and exits
  // with 1 only passes the question on to the next source.
  fs::remove(toolchain::gcloud_bin(testing::gee_data_dir()));
  EXPECT_EQ(detected(), "error: 未找到 gcloud: " + support::path_text(toolchain::gcloud_bin(testing::gee_data_dir())));
}

TEST_F(AccountDetection, AMissingBasePythonFailsTheGcloudSourcesBeforeTheScript) {
  testing::write_credentials(testing::credentials(""));
  // gcloud itself is still in place here, so the path in the message shows that the Python check
  // alone stopped the detection.
  fs::remove(toolchain::python_bin(testing::gee_data_dir()));
  auto result = detect();
  // gcloud needs the base Python too.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().detail,
            "未找到 Python 沙箱: " + support::path_text(toolchain::python_bin(testing::gee_data_dir())));
}

TEST_F(AccountDetection, AnAccountSourcePastItsLimitIsEndedAndNamedInTheFailure) {
  testing::write_credentials(testing::credentials(""));
  // Neither gcloud command names an account, so each case gets as far as the run that is told to
  // hang.
  setenv("STANDIN_GCLOUD_ACCOUNT_STDOUT", "", 1);
  setenv("STANDIN_GCLOUD_AUTH_LIST_STDOUT", "[]", 1);
  support::Timings shortened = support::timings();
  // The two limits differ, so the number in the message shows which of them ended the run.
  shortened.gee_account_gcloud_limit = 500ms;
  shortened.userinfo_script_limit = 700ms;
  support::override_timings(shortened);
  struct Case {
    const char* hang_on;
    std::string failure;
  };
  const Case cases[] = {
      {"config get-value account",
       "读取 gcloud account 超时: gcloud config get-value account --quiet 未在 500 毫秒内结束，已终止"},
      {"auth list", "列出 gcloud 账号超时: gcloud auth list --format=json --quiet 未在 500 毫秒内结束，已终止"},
      {"-c", "读取 Google 用户信息超时: 用户信息脚本未在 700 毫秒内结束，已终止"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hang_on);
    // Running out of time fails the whole detection; the next source is not asked, as it would be
    // after an unusable answer.
    setenv("STANDIN_HANG_ON", c.hang_on, 1);
    EXPECT_EQ(detected(), "error: " + c.failure);
  }
  unsetenv("STANDIN_HANG_ON");
  // The fixture's teardown leaves the timings alone, so a test that overrides them has to restore
  // them itself.
  support::override_timings({});
}

class OrganisationDetection : public AccountDetection {
 protected:
  void SetUp() override {
    // Must come first: the base answers the search with an empty listing, which the scripted pages
    // then replace.
    AccountDetection::SetUp();
    testing::write_credentials();
    script_organisations();
    // Organisation 111 is granted a permission other than the one asked about, so it counts as
    // unable to create projects; 222 is granted the right one.
    google.answer(permission_path("111"), {200, R"({"permissions":["resourcemanager.projects.list"]})"});
    google.answer(permission_path("222"), {200, R"({"permissions":["resourcemanager.projects.create"]})"});
  }
  // Two pages, served again from the first for every detection.
  void script_organisations() {
    // The first page holds one usable organisation, since "organizations/" has no id and the third
    // entry has no name. On the second page the id is trimmed to "222", and the numeric customer
    // id is read as null. A missing page token ends the listing.
    google.script(kSearch,
                  {{200, R"({"organizations":[
                      {"name":"organizations/111","displayName":" Lab ","owner":{"directoryCustomerId":" C01 "}},
                      {"name":"organizations/"},
                      {"displayName":"nameless"}],"nextPageToken":" page-2 "})"},
                   {200, R"({"organizations":[{"name":"organizations/ 222 ","owner":{"directoryCustomerId":7}}]})"}});
  }
};

TEST_F(OrganisationDetection, EveryPageIsReadAndEachOrganisationTestedForProjectCreation) {
  auto result = detect();
  ASSERT_TRUE(result.has_value()) << result.error().detail;
  EXPECT_TRUE(result->organizations_listed);
  EXPECT_EQ(support::to_json(result->organizations).dump(),
            R"([{"organizationId":"111","displayName":"Lab","directoryCustomerId":"C01","canCreateProjects":false},)"
            R"({"organizationId":"222","displayName":null,"directoryCustomerId":null,"canCreateProjects":true}])");
  // Only the second body carries a page token, trimmed from " page-2 ". The bodies are compared as
  // text, so a different key order would fail here as well.
  const auto searches = google.requests(kSearch);
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].body, R"({"pageSize":50})");
  EXPECT_EQ(searches[1].body, R"({"pageSize":50,"pageToken":"page-2"})");
  EXPECT_EQ(searches[0].header("Content-Type"), "application/json");
  const auto tests = google.requests(permission_path("111"));
  ASSERT_EQ(tests.size(), 1u);
  EXPECT_EQ(tests[0].body, R"({"permissions":["resourcemanager.projects.create"]})");
  EXPECT_EQ(tests[0].header("Authorization"), std::string("Bearer ") + testing::kAccessToken);
}

TEST_F(OrganisationDetection, ThePreferredListedOrganisationWinsThenOneThatCanCreateThenTheFirst) {
  struct Case {
    std::optional<std::string> preferred;
    std::string active;
    bool can_create;
  };
  // A listed preference wins even if it cannot create projects, as 111 shows. "999" is not listed
  // and a blank preference counts as none, so both fall through to 222. "11" is only the beginning
  // of 111 and does not match, because ids are compared whole.
  const Case cases[] = {
      {std::nullopt, "222", true}, {"111", "111", false}, {"999", "222", true},
      {"  ", "222", true},         {"11", "222", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferred.value_or("<none>"));
    // A detection reads both pages, so the script has to start again or the next one would not see
    // 111 on the first page.
    script_organisations();
    auto result = detect(c.preferred);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->organization.has_value());
    EXPECT_EQ(result->organization->organization_id, c.active);
    // The flag describes the chosen organisation, not the best one: preferring 111 gives false
    // although 222 could create projects.
    EXPECT_EQ(result->can_create_projects, c.can_create);
  }
  // Now no organisation can create projects, which leaves the last rule: the first one listed is
  // chosen.
  google.answer(permission_path("222"), {200, R"({"permissions":[]})"});
  script_organisations();
  auto none_can = detect();
  ASSERT_TRUE(none_can.has_value());
  EXPECT_EQ(none_can->organization->organization_id, "111");
  EXPECT_FALSE(none_can->can_create_projects);
}

TEST_F(OrganisationDetection, AFailedListingOrPermissionTestIsLoggedAndOtherwiseIgnored) {
  struct Case {
    ScriptedAnswer search;
    std::string warning;
  };
  const Case cases[] = {
      {{403, testing::google_error(403, "denied")}, "组织探测失败 HTTP 403 Forbidden: denied"},
      {{500, "{}"}, "组织探测失败 HTTP 500 Internal Server Error: unknown error"},
  };
  for (const auto& c : cases) {
    google.answer(kSearch, c.search);
    auto result = detect();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->organizations_listed);
    EXPECT_TRUE(result->organizations.empty());
    EXPECT_FALSE(result->organization.has_value());
    // With no organisation known, project creation is assumed possible. The false
    // `organizations_listed` is what tells a caller that the listing failed.
    EXPECT_TRUE(result->can_create_projects);
    EXPECT_TRUE(log.contains(logs::Level::Warn, kLogTarget, c.warning));
  }
  // A success status with an unreadable body has its own warning. Only its beginning is compared,
  // which leaves the parser's wording open.
  google.answer(kSearch, {200, "<html>oops</html>", "text/html"});
  ASSERT_TRUE(detect().has_value());
  const auto messages = log.messages(kLogTarget);
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.starts_with("组织探测响应解析失败: "); }));

  support::Timings impatient;
  impatient.google_request_timeout = 200ms;
  support::override_timings(impatient);
  // The answer comes after 1500 ms against a limit of 200 ms, so the request is given up before
  // the answer arrives.
  google.answer(kSearch, {200, "{}", "application/json", 1500ms});
  auto slow = detect();
  // Restored before the assertions, because a failed ASSERT leaves the test at once and would keep
  // the short limit in force for later tests.
  support::override_timings({});
  ASSERT_TRUE(slow.has_value());
  EXPECT_FALSE(slow->organizations_listed);
  const auto after = log.messages(kLogTarget);
  EXPECT_TRUE(std::any_of(after.begin(), after.end(),
                          [](const std::string& m) { return m.starts_with("组织探测网络失败: "); }));
}

TEST_F(OrganisationDetection, AListingThatNeverEndsStopsAfterItsPageBudget) {
  // The pages are empty and repeat one token. Neither fact ends the listing, so it runs until the
  // fiftieth request and is then reported as not listed, while the detection itself succeeds.
  google.answer(kSearch, {200, R"({"organizations":[],"nextPageToken":"same"})"});
  auto result = detect();
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->organizations_listed);
  EXPECT_EQ(google.count(kSearch), 50u);
  EXPECT_TRUE(log.contains(logs::Level::Warn, kLogTarget, "组织列表分页过多（>50 页），已中止以防异常循环"));
}

TEST_F(OrganisationDetection, APermissionTestThatFailsLeavesTheFlagFalseWithAWarning) {
  // The two tests fail in different ways, 222 by its status and 111 by a body that cannot be
  // parsed. Both organisations stay in the result with the flag at false.
  google.answer(permission_path("222"), {403, testing::google_error(403, "no")});
  google.answer(permission_path("111"), {200, "not json"});
  auto result = detect();
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->organizations[0].can_create_projects);
  EXPECT_FALSE(result->organizations[1].can_create_projects);
  EXPECT_TRUE(log.contains(logs::Level::Warn, kLogTarget, "组织 222 权限探测失败 HTTP 403 Forbidden: no"));
  const auto messages = log.messages(kLogTarget);
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.starts_with("组织 111 权限探测响应解析失败: "); }));
  // Without a message the permission warning ends in "unknown", where the listing's warning says
  // "unknown error".
  google.answer(permission_path("222"), {403, "{}"});
  script_organisations();
  ASSERT_TRUE(detect().has_value());
  EXPECT_TRUE(log.contains(logs::Level::Warn, kLogTarget, "组织 222 权限探测失败 HTTP 403 Forbidden: unknown"));
}

TEST(UsernameFromEmail, IsTheLocalPartWhenThereIsOne) {
  EXPECT_EQ(username_from_email("me@example.com"), "me");
  // An "@" at the very start leaves nothing before it, so the whole text is returned instead of an
  // empty name.
  EXPECT_EQ(username_from_email("@example.com"), "@example.com");
  EXPECT_EQ(username_from_email("plain"), "plain");
}

// The real program under the system's Python against the fake user-information service.
TEST(UserinfoScript, ReadsTheTokenFromStandardInputAndPrintsOneJsonLine) {
  if (!support::is_existing_file("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  testing::FakeGoogle google;
  // The first run of the script gets the profile and the second gets the refusal, so the order of
  // the two calls below matters.
  google.script("/oauth2/v3/userinfo", {{200, R"({"email":" me@example.com ","name":null,"sub":"1"})"},
                                        {401, testing::google_error(401, "Invalid Credentials")}});
  const auto run_script = [] {
    support::SpawnOptions command;
    command.program = "/usr/bin/python3";
    command.args = {"-c", userinfo_script()};
    auto run = support::run_captured_with_input(command, std::string(testing::kAccessToken) + "\n");
    EXPECT_TRUE(run.has_value());
    // Also holds for the refused token: the script reports a failure in its JSON and not through
    // its exit status.
    EXPECT_EQ(run->exit_status, 0);
    return support::Json::parse(run->standard_output);
  };
  // The address is trimmed, a null name becomes an empty string, and the "sub" field is not passed
  // on.
  EXPECT_EQ(run_script(), (support::Json{{"ok", true}, {"email", "me@example.com"}, {"name", ""}}));
  const auto seen = google.requests("/oauth2/v3/userinfo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + testing::kAccessToken);
  const auto refused = run_script();
  EXPECT_EQ(refused["ok"], false);
  EXPECT_TRUE(refused["error"].is_string());
}

}  // namespace
}  // namespace tessellar::gee
