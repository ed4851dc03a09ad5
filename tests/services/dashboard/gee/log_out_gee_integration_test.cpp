#include "services/dashboard/gee/log_out_gee.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::gee {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScriptedAnswer;

constexpr const char* kLogTarget = "tessellar_lib::services::dashboard::gee::log_out_gee";

// The theme has nothing to do with the account and is set so that a sign-out which clears too much
// is noticed.
config::AppSettings signed_in_settings() {
  config::AppSettings settings;
  settings.gcloud = {"/opt/gcloud", "geo-lab-1", "stored@example.com",         "stored", "111",
                     "Lab",         "C01",       {{"111", "Lab", "C01", true}}};
  settings.theme = "dark";
  return settings;
}

class SignOut : public ::testing::Test {
 protected:
  void SetUp() override {
    support::Timings quick;
    // Short enough that the test with a hanging gcloud ends quickly.
    quick.gcloud_revoke_limit = 300ms;
    support::override_timings(quick);
    google.answer("/revoke", {200, "{}"});
    testing::install_toolchain_standins();
    record_file = testing::make_temp_dir("runs") / "record.txt";
    setenv("STANDIN_RECORD", record_file.c_str(), 1);
    const fs::path dir = testing::make_temp_dir("config");
    state = std::make_unique<config::GlobalConfigState>(config::ConfigManager{dir, dir / "settings.json"},
                                                        signed_in_settings());
  }
  void TearDown() override {
    for (const char* name : {"STANDIN_RECORD", "STANDIN_GCLOUD_REVOKE_HANG_MS", "STANDIN_GCLOUD_REVOKE_EXIT",
                             "STANDIN_GCLOUD_REVOKE_STDERR"}) {
      unsetenv(name);
    }
    support::override_timings({});
    testing::expect_no_secret_logged(log);
  }

  // Returns the whole result as JSON text, so tests fix the field names and their order as well as
  // the values. Errors get a prefix that no JSON object starts with.
  std::string signed_out() {
    auto result = logout_gee_account(*state);
    return result ? support::to_json(*result).dump() : "error: " + result.error().detail;
  }
  fs::path credentials_path() const { return adc_credentials_path(testing::gee_data_dir()); }
  bool gcloud_revoked() const { return testing::read_file(record_file).find("arg=revoke") != std::string::npos; }
  // The first gcloud value, the path, stays while the others are emptied. The file on disk is
  // compared as well, because a session cleared only in memory would return at the next start.
  void expect_session_cleared() const {
    const auto settings = state->snapshot();
    auto expected = signed_in_settings();
    expected.gcloud = {"/opt/gcloud", "", "", "", "", "", "", {}};
    EXPECT_EQ(settings, expected);
    EXPECT_EQ(testing::read_file(state->manager().settings_path), config::settings_file_text(expected));
  }
  // Puts a folder with content where the settings file belongs, so it cannot be replaced by a file
  // and saving fails.
  void block_saves() const { fs::create_directories(state->manager().settings_path / "x"); }

  testing::CapturedLog log;
  testing::FakeGoogle google;
  fs::path record_file;
  std::unique_ptr<config::GlobalConfigState> state;
};

// Without a credential file the previous account is taken from the settings. The session fields
// are still emptied and saved, though neither Google nor gcloud is asked.
TEST_F(SignOut, NobodySignedInStillClearsAndSavesTheSession) {
  EXPECT_EQ(
      signed_out(),
      R"({"success":true,"previousAccount":"stored@example.com","revokedRemote":false,"localCleared":true,"message":"当前未登录 Google 账号"})");
  expect_session_cleared();
  EXPECT_TRUE(google.all_requests().empty());
  EXPECT_FALSE(gcloud_revoked());
  EXPECT_TRUE(log.contains(logs::Level::Info, kLogTarget, "已清空 settings.gcloud 会话字段"));
}

// A 400 counts as revoked just like a 200, while 401 and 500 do not. The account comes from the
// credential file, trimmed, in preference to the one in the settings.
TEST_F(SignOut, TheRevocationAnswerDecidesRevokedRemote) {
  struct Case {
    int status;
    bool revoked;
  };
  for (const auto& c : {Case{200, true}, Case{400, true}, Case{401, false}, Case{500, false}}) {
    SCOPED_TRACE(c.status);
    // Removes the record of the previous round, which would otherwise make gcloud_revoked() true
    // for a case that never ran it.
    fs::remove(record_file);
    // Each sign-out deletes the file, so each round needs a new one.
    testing::write_credentials(testing::credentials(" me@example.com "));
    google.answer("/revoke", {c.status, "{}"});
    const std::string message =
        c.revoked ? "已退出 Google 账号，并撤销远端令牌" : "已退出 Google 账号（本地凭证已清除）";
    EXPECT_EQ(signed_out(), R"({"success":true,"previousAccount":"me@example.com","revokedRemote":)" +
                                std::string(c.revoked ? "true" : "false") + R"(,"localCleared":true,"message":")" +
                                message + "\"}");
    EXPECT_FALSE(fs::exists(credentials_path()));
    // gcloud tries again only where the application's own revocation failed.
    EXPECT_EQ(gcloud_revoked(), !c.revoked);
  }
  const auto sent = google.requests("/revoke");
  // Four sign-outs make four requests, so a 500 is not tried again over HTTP.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0].form_value("token"), testing::kRefreshToken);
  EXPECT_TRUE(log.contains(logs::Level::Info, kLogTarget, "远端 refresh_token revoke 完成 status=400 Bad Request"));
  EXPECT_TRUE(log.contains(logs::Level::Warn, kLogTarget, "远端 revoke 非成功状态: 401 Unauthorized"));
  expect_session_cleared();
}

// The file cannot tell the account, so the settings do. The message still speaks of a sign-out,
// because there was a file to remove.
TEST_F(SignOut, AnUnreadableFileIsRemovedWithoutARevocationRequest) {
  testing::write_credentials_text("{not json");
  EXPECT_EQ(
      signed_out(),
      R"({"success":true,"previousAccount":"stored@example.com","revokedRemote":false,"localCleared":true,"message":"已退出 Google 账号（本地凭证已清除）"})");
  EXPECT_FALSE(fs::exists(credentials_path()));
  EXPECT_TRUE(google.requests("/revoke").empty());
  EXPECT_FALSE(gcloud_revoked());  // it cannot read the file either
}

// A blank token and a missing one are treated alike: the sign-out succeeds and reports that
// nothing was revoked remotely.
TEST_F(SignOut, NoRefreshTokenMeansNoRevocationRequest) {
  for (const auto& token : {std::optional<std::string>("   "), std::optional<std::string>()}) {
    auto record = testing::credentials("");
    if (token) {
      record["refresh_token"] = *token;
    } else {
      record.erase("refresh_token");
    }
    testing::write_credentials(record);
    auto result = logout_gee_account(*state);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->revoked_remote);
    EXPECT_TRUE(result->success);
  }
  EXPECT_TRUE(google.requests("/revoke").empty());
}

// The 503 is needed to make gcloud run at all. It would hang for 20 seconds against a limit of 300
// ms, so finishing within 10 seconds shows that it was ended rather than waited for.
TEST_F(SignOut, AHungGcloudRevokeIsEndedAndTheSignOutGoesOn) {
  google.answer("/revoke", {503, "{}"});
  testing::write_credentials();
  setenv("STANDIN_GCLOUD_REVOKE_HANG_MS", "20000", 1);
  const auto started = std::chrono::steady_clock::now();
  auto result = logout_gee_account(*state);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->success);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(log.contains(logs::Level::Warn, kLogTarget,
                           "gcloud auth application-default revoke 超过 300 毫秒未结束，已终止（可忽略）"));
  EXPECT_FALSE(is_gee_logout_in_progress());
}

// First gcloud exits with 1, and its error output appears trimmed in the warning. Then its program
// file is gone altogether. Both times the sign-out succeeds.
TEST_F(SignOut, GcloudTroubleIsOnlyAWarning) {
  google.answer("/revoke", {503, "{}"});
  testing::write_credentials();
  setenv("STANDIN_GCLOUD_REVOKE_EXIT", "1", 1);
  setenv("STANDIN_GCLOUD_REVOKE_STDERR", "  ERROR: no credentialed accounts \n", 1);
  ASSERT_TRUE(logout_gee_account(*state).has_value());
  EXPECT_TRUE(
      log.contains(logs::Level::Warn, kLogTarget,
                   "gcloud auth application-default revoke 未完全成功（可忽略）: ERROR: no credentialed accounts"));

  // The first sign-out removed the credentials; without new ones the second would not get as far
  // as gcloud.
  testing::write_credentials();
  const auto gcloud = toolchain::gcloud_bin(testing::gee_data_dir());
  fs::remove(gcloud);
  auto result = logout_gee_account(*state);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->success);
  EXPECT_TRUE(
      log.contains(logs::Level::Warn, kLogTarget,
                   "准备 gcloud 失败，跳过 application-default revoke: gcloud 运行遭遇阻碍。详情: 未找到 gcloud: " +
                       support::path_text(gcloud)));
}

// A folder with content at the credential path cannot be deleted like a file. The sign-out stops
// there with the settings unchanged, so the user is not shown as signed out while something
// remains at that path.
TEST_F(SignOut, ACredentialPathThatCannotBeRemovedFailsBeforeGcloudAndTheSettings) {
  fs::create_directories(credentials_path() / "inside");
  auto result = logout_gee_account(*state);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().detail.starts_with("删除 ADC 凭证失败 (" + support::path_text(credentials_path()) + "): "))
      << result.error().detail;
  EXPECT_FALSE(gcloud_revoked());
  EXPECT_EQ(state->snapshot(), signed_in_settings());
  EXPECT_FALSE(is_gee_logout_in_progress());
}

// The steps before the save are not undone: the token is revoked and the file is gone. The
// settings in memory keep the old session, so they change only along with a successful save.
TEST_F(SignOut, AFailedSaveIsTheErrorAfterTheRevocationAndRemoval) {
  testing::write_credentials();
  block_saves();
  auto result = logout_gee_account(*state);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(google.requests("/revoke").size(), 1u);
  EXPECT_FALSE(fs::exists(credentials_path()));
  EXPECT_EQ(state->snapshot(), signed_in_settings());
  EXPECT_FALSE(is_gee_logout_in_progress());
}

// The value returned by begin_logout() marks a sign-out as running for as long as it lives. The
// inner block ends that life, after which a new sign-out is accepted.
TEST_F(SignOut, OnlyOneSignOutRunsAtATime) {
  {
    auto running = begin_logout();
    ASSERT_TRUE(running.has_value());
    EXPECT_TRUE(is_gee_logout_in_progress());
    // The second attempt is turned away before it changes the settings.
    EXPECT_EQ(signed_out(), "error: 已有 Google 退出流程正在进行");
    EXPECT_EQ(state->snapshot(), signed_in_settings());
  }
  EXPECT_FALSE(is_gee_logout_in_progress());
  EXPECT_FALSE(signed_out().starts_with("error"));
}

}  // namespace
}  // namespace tessellar::gee
