#include "services/dashboard/gee/relogin_gee.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "services/welcome/gcloud_login.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::gee {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAddress = "https://accounts.google.com/o/oauth2/auth?client_id=test";

// A sign-in whose gcloud prints the address and waits for the release file; the sign-out's
// parts answer from the fake Google and the stand-ins.
class SignInAgain : public ::testing::Test {
 protected:
  void SetUp() override {
    support::Timings quick = support::timings();
    quick.gcloud_auth_url_wait = 10s;
    quick.gcloud_login_recheck_pause = 1ms;
    quick.gcloud_revoke_limit = 5s;
    support::override_timings(quick);
    google.answer("/revoke", {200, "{}"});
    testing::install_toolchain_standins();
    const fs::path scratch = testing::make_temp_dir("sign-in");
    release = scratch / "release";
    setenv("STANDIN_ADC_LOGIN", "0", 1);
    setenv("STANDIN_ADC_LOGIN_STDERR", (std::string("Go to:\n    ") + kAddress + "\n").c_str(), 1);
    setenv("STANDIN_ADC_LOGIN_RELEASE", release.c_str(), 1);
    setenv("STANDIN_ADC_TOKEN", "ya29.new", 1);
    const fs::path dir = testing::make_temp_dir("config");
    config::AppSettings settings;
    settings.gcloud.active_account = "stored@example.com";
    state = std::make_unique<config::GlobalConfigState>(config::ConfigManager{dir, dir / "settings.json"}, settings);
  }
  void TearDown() override {
    testing::write_file(release, "");
    while (welcome::is_gcloud_login_in_progress()) std::this_thread::sleep_for(5ms);
    for (const char* name :
         {"STANDIN_ADC_LOGIN", "STANDIN_ADC_LOGIN_STDERR", "STANDIN_ADC_LOGIN_RELEASE", "STANDIN_ADC_TOKEN"}) {
      unsetenv(name);
    }
    support::override_timings({});
    testing::expect_no_secret_logged(log);
  }

  std::string relogged() {
    auto started = start_gee_relogin(app, *state);
    return started ? support::to_json(*started).dump() : "error: " + started.error().detail;
  }

  testing::CapturedLog log;
  testing::FakeGoogle google;
  shell::headless::HeadlessShell shell;
  shell::AppHandle app{shell};
  fs::path release;
  std::unique_ptr<config::GlobalConfigState> state;
};

TEST_F(SignInAgain, NobodySignedInStillStartsTheSignIn) {
  EXPECT_EQ(relogged(), R"({"logout":{"success":true,"previousAccount":"stored@example.com","revokedRemote":false,)"
                        R"("localCleared":true,"message":"当前未登录 Google 账号"},"authUrl":")" +
                            std::string(kAddress) + "\"}");
  EXPECT_TRUE(welcome::is_gcloud_login_in_progress());
  EXPECT_TRUE(log.contains(logs::Level::Info, "tessellar_lib::services::dashboard::gee::relogin_gee",
                           R"(已完成清场并启动重新登录 previous=Some("stored@example.com"))"));
}

TEST_F(SignInAgain, ASignedInAccountIsSignedOutFirst) {
  testing::write_credentials();
  auto started = start_gee_relogin(app, *state);
  ASSERT_TRUE(started.has_value()) << started.error().detail;
  EXPECT_EQ(started->logout.previous_account, std::optional<std::string>("me@example.com"));
  EXPECT_TRUE(started->logout.revoked_remote);
  EXPECT_EQ(started->auth_url, kAddress);
  EXPECT_FALSE(fs::exists(adc_credentials_path(testing::gee_data_dir())));
  EXPECT_EQ(state->snapshot().gcloud.active_account, "");
}

TEST_F(SignInAgain, CredentialsTheSignOutCannotRemoveStopTheSignIn) {
  const fs::path credentials = adc_credentials_path(testing::gee_data_dir());
  fs::create_directories(credentials / "inside");
  EXPECT_EQ(relogged(), "error: 删除 ADC 凭证失败 (" + support::path_text(credentials) + "): Is a directory");
  EXPECT_FALSE(welcome::is_gcloud_login_in_progress());
}

TEST_F(SignInAgain, ARunningSignInRefusesTheSignOutBeforeAnythingIsCleared) {
  ASSERT_TRUE(welcome::start_gcloud_adc_login(app).has_value());
  testing::write_credentials();
  EXPECT_EQ(relogged(), "error: Google 登录进行中，请稍后再退出");
  auto signed_out = logout_gee_account(*state);
  ASSERT_FALSE(signed_out.has_value());
  EXPECT_EQ(signed_out.error().detail, "Google 登录进行中，请稍后再退出");
  EXPECT_TRUE(fs::exists(adc_credentials_path(testing::gee_data_dir())));
  EXPECT_EQ(state->snapshot().gcloud.active_account, "stored@example.com");
  EXPECT_TRUE(google.requests("/revoke").empty());
}

TEST_F(SignInAgain, ASignInThatCannotStartIsTheErrorAfterTheSignOut) {
  testing::write_credentials();
  const fs::path gcloud = toolchain::gcloud_bin(testing::gee_data_dir());
  fs::remove(gcloud);
  EXPECT_EQ(relogged(), "error: 未找到 gcloud: " + support::path_text(gcloud));
  EXPECT_FALSE(fs::exists(adc_credentials_path(testing::gee_data_dir())));
}

}  // namespace
}  // namespace tessellar::gee
