#include "services/welcome/commands.hpp"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/stalling_server.hpp"
#include "fakes/toolchain_downloads.hpp"
#include "support/endpoints.hpp"
#include "support/json_text.hpp"
#include "support/timings.hpp"
#include "support_lib/files.hpp"
#include "support_lib/private_toolchain.hpp"
#include "support_lib/running_app.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::welcome {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The five welcome commands as the page reaches them: through the bridge of the running app.
class WelcomeCommands : public ::testing::Test {
 protected:
  testing::FakeToolchainDownloads downloads;
  testing::RunningApp app;
  fs::path data_dir = toolchain::tessellar_data_dir();
  fs::path scratch = testing::make_temp_dir("welcome");

  void SetUp() override {
    app.wait_until_shown();
    setenv("STANDIN_MAMBA_CREATE", "0", 1);
  }

  shell::headless::Answer invoke(const char* command) { return app.shell().invoke_and_wait(command); }

  // Covers the progress events since the app started, so a second installation in the same test
  // adds to those of the first.
  std::vector<double> progress_fractions() {
    std::vector<double> out;
    for (const auto& e : app.shell().events_named("welcome-env-progress")) {
      out.push_back(support::parse_json(e.payload_json)->at("progress").get<double>());
    }
    return out;
  }

  // Fixes the field order too, as the answer is compared as text. The path goes through the JSON
  // writer so that characters needing an escape match.
  std::string not_ready_answer() const {
    return R"({"isEnvExists":false,"alreadyInstalled":false,"progress":0.0,"message":"尚未安装本地研究环境","dataDir":)" +
           support::dump_compact(data_dir.string()) + R"(,"gcloudPath":null,"pythonPath":null})";
  }
};

TEST_F(WelcomeCommands, ReadinessCheckAnswersNotReadyForEveryBrokenToolchain) {
  const support::Timings usual = support::timings();
  support::Timings shortened = usual;
  shortened.gcloud_version_check_limit = 300ms;
  // With this limit the hang case below is cut off after 300 ms. The former values are kept, to be
  // put back before the working gcloud is tried.
  support::override_timings(shortened);

  const auto fresh = invoke("check_welcome_environment");
  EXPECT_TRUE(fresh.ok);
  EXPECT_FALSE(fresh.answered_inside_handler);  // the UI thread never waits for gcloud
  EXPECT_EQ(fresh.payload_json, not_ready_answer());
  // Asking must leave no trace: the check does not create the data directory.
  EXPECT_FALSE(fs::exists(data_dir));

  testing::install_standin_toolchain(data_dir);
  const fs::path pidfile = scratch / "version.pid";
  setenv("STANDIN_PIDFILE", pidfile.c_str(), 1);
  // hang comes last, so the pid file read afterwards holds the hung process. A failing version
  // call and one that runs out of time give the same answer as no toolchain at all, and neither is
  // an error.
  for (const char* version : {"fail", "hang"}) {
    SCOPED_TRACE(version);
    setenv("STANDIN_GCLOUD_VERSION", version, 1);
    const auto answer = invoke("check_welcome_environment");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload_json, not_ready_answer());
  }
  // The hung gcloud was ended, not left behind.
  const pid_t hung = static_cast<pid_t>(std::stol(testing::read_file(pidfile)));
  // Signal 0 sends nothing and just tests whether the process exists. ESRCH also means it was
  // reaped, since a zombie would still be found.
  EXPECT_TRUE(kill(hung, 0) == -1 && errno == ESRCH);

  // A working gcloud gets the usual limit: on a busy machine its start alone can take 300 ms.
  support::override_timings(usual);
  setenv("STANDIN_GCLOUD_VERSION", "ok", 1);
  const auto ready = invoke("check_welcome_environment");
  EXPECT_EQ(ready.payload_json,
            R"({"isEnvExists":true,"alreadyInstalled":true,"progress":1.0,"message":"本地研究环境已就绪","dataDir":)" +
                support::dump_compact(data_dir.string()) + R"(,"gcloudPath":null,"pythonPath":null})");
}

TEST_F(WelcomeCommands, EnsureInstallsWithProgressEventsThenReportsTheToolchainPresent) {
  const auto installed = invoke("ensure_welcome_environment_cmd");
  ASSERT_TRUE(installed.ok) << installed.payload_json;
  const auto record = support::parse_json(installed.payload_json);
  EXPECT_EQ(record->at("alreadyInstalled"), false);
  EXPECT_EQ(record->at("message"), "本地研究环境安装并自检成功");
  EXPECT_EQ(record->at("pythonPath"), toolchain::python_bin(data_dir).string());
  EXPECT_EQ(progress_fractions(),
            (std::vector<double>{0.0, 0.05, 0.15, 0.35, 0.40, 0.45, 0.48, 0.52, 0.55, 0.85, 1.0}));
  EXPECT_EQ(app.shell().events_named("welcome-env-progress").back().payload_json,
            R"({"progress":1.0,"message":"环境自检通过，一切就绪","isEnvExists":true})");

  const auto again = invoke("ensure_welcome_environment_cmd");
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(support::parse_json(again.payload_json)->at("message"), "本地研究环境已存在，跳过安装");
  const auto events = app.shell().events_named("welcome-env-progress");
  // The second run adds two events to the eleven of the first, one for looking and one for done:
  // indexes 11 and 12.
  ASSERT_EQ(events.size(), 13u);
  EXPECT_EQ(events[11].payload_json, R"({"progress":0.0,"message":"正在检测本地研究环境…","isEnvExists":false})");
  EXPECT_EQ(events[12].payload_json, R"({"progress":1.0,"message":"本地研究环境已就绪","isEnvExists":true})");
  EXPECT_EQ(downloads.requests(), 2);

  // Windows that refuse the progress events do not stop the bootstrap.
  app.shell().set_emit_failure("窗口已关闭");
  // This third run finds the toolchain present and tries its two events; each refusal is logged,
  // which gives the count of 2 below.
  EXPECT_TRUE(invoke("ensure_welcome_environment_cmd").ok);
  app.stop();
  EXPECT_EQ(testing::occurrences(testing::read_log_file(), "推送进度失败: 窗口已关闭"), 2);
}

TEST_F(WelcomeCommands, EnsureAnswersTheDownloadErrorAfterTheEventsSentSoFar) {
  downloads.fail_micromamba(404);
  const auto failed = invoke("ensure_welcome_environment_cmd");
  EXPECT_FALSE(failed.ok);
  // The first raw string ends with one open parenthesis, because the )" after it closes the
  // literal; the next one begins with the closing parenthesis of the text. The \n in it stays a
  // backslash and an n, which is how JSON writes a line break.
  EXPECT_EQ(failed.payload_json, R"({"code":"IO_EXCEPTION","message":"网络连接或文件读写未能完成。详情: 下载失败 ()" +
                                     downloads.micromamba_url() +
                                     R"(): 服务器返回 HTTP 404\ncurl: (22) The requested URL returned error: 404",)"
                                     R"("success":false})");
  // The run stopped in the step announced at 0.05, so neither a later fraction nor a final 1.0
  // follows.
  EXPECT_EQ(progress_fractions(), (std::vector<double>{0.0, 0.05}));
}

TEST_F(WelcomeCommands, TheArchiveIsWrittenToAFileOfItsOwnNeverThroughALinkAtItsName) {
  const fs::path kept = scratch / "kept.txt";
  testing::write_file(kept, "not the archive");
  fs::create_directories(data_dir / "tmp");
  // Occupies the archive's name in advance and points it at a file elsewhere, so a write that
  // follows the link would replace the text of kept.txt.
  fs::create_symlink(kept, data_dir / "tmp" / "micromamba.tar.bz2");

  const auto installed = invoke("ensure_welcome_environment_cmd");
  EXPECT_TRUE(installed.ok) << installed.payload_json;
  EXPECT_TRUE(testing::read_file(kept) == "not the archive") << "the archive was written through the link";
  EXPECT_TRUE(fs::is_regular_file(toolchain::micromamba_bin(data_dir)));
}

TEST_F(WelcomeCommands, AStalledDownloadReportsTheBytesItGotAndEndsSayingItStalled) {
  support::Timings shortened;
  shortened.download_report_interval = 100ms;
  // One attempt, cut off when 2 seconds pass below 1000 bytes a second. The total of 20 seconds is
  // longer, so the stall rule ends the transfer first, and an interval of 100 ms leaves room for
  // several reports within the window.
  shortened.toolchain_download = {
      .connect = 2s, .stall_window = 2s, .stall_bytes_per_second = 1000, .total = 20s, .retries = 0, .retry_delay = 1s};
  support::override_timings(shortened);
  const testing::StallingServer server(testing::StallingServer::Behaviour::SendHeadThenNothing);
  support::Endpoints pinned = support::endpoints();
  pinned.micromamba_release.url = server.url("/micromamba.tar.bz2");
  support::override_endpoints(pinned);

  const auto failed = invoke("ensure_welcome_environment_cmd");
  ASSERT_FALSE(failed.ok);
  EXPECT_THAT(
      support::parse_json(failed.payload_json)->at("message").get<std::string>(),
      ::testing::StartsWith("网络连接或文件读写未能完成。详情: 下载 Micromamba 停滞 (" + pinned.micromamba_release.url +
                            "): 已收到 2048 字节后，2 秒内没有足够的新数据\ncurl: (28) Operation too slow."));
  // While it hung, the page heard the bytes that had come and for how long nothing more had.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> samples;
  for (const auto& e : app.shell().events_named("welcome-env-download")) {
    const auto payload = support::parse_json(e.payload_json);
    samples.emplace_back(payload->at("receivedBytes").get<std::uint64_t>(),
                         payload->at("stalledSeconds").get<std::uint64_t>());
  }
  // Seconds are whole numbers, so reports made after one second of silence and before two carry 1,
  // while the byte count stays at what the server sent.
  EXPECT_THAT(samples, ::testing::Contains(::testing::Pair(testing::StallingServer::kStalledHeadBytes, 1u)));
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(samples.back().first, testing::StallingServer::kStalledHeadBytes);
  EXPECT_GE(samples.back().second, 1u);
  EXPECT_FALSE(fs::exists(data_dir / "tmp" / "micromamba.tar.bz2"));
}

// The cancel answers as a success and is not remembered: were it kept pending, it would end the
// installation that follows.
TEST_F(WelcomeCommands, ACancelWithNoDownloadRunningAnswersAndTheNextInstallationStillRuns) {
  const auto cancelled = invoke("cancel_welcome_environment_download_cmd");
  ASSERT_TRUE(cancelled.ok) << cancelled.payload_json;
  EXPECT_EQ(cancelled.payload_json, "null");
  const auto installed = invoke("ensure_welcome_environment_cmd");
  EXPECT_TRUE(installed.ok) << installed.payload_json;
}

// Before the toolchain exists both calls fail, each with its own kind of error. With it, the
// self-check answers null, and a missing sign-in is an ordinary answer with loggedIn false.
TEST_F(WelcomeCommands, SelfCheckAndSignInStatusAnswerForTheToolchainAsItIs) {
  const auto unchecked = invoke("verify_welcome_environment_cmd");
  EXPECT_FALSE(unchecked.ok);
  EXPECT_EQ(support::parse_json(unchecked.payload_json)->at("message"),
            "Conda 环境状态异常。详情: 未找到 Python 沙箱: " + toolchain::python_bin(data_dir).string());
  const auto unprepared = invoke("check_welcome_gcloud_login");
  EXPECT_FALSE(unprepared.ok);
  EXPECT_EQ(support::parse_json(unprepared.payload_json)->at("code"), "GCLOUD_AUTH_ERROR");

  testing::install_standin_toolchain(data_dir);
  const auto checked = invoke("verify_welcome_environment_cmd");
  EXPECT_TRUE(checked.ok);
  EXPECT_EQ(checked.payload_json, "null");
  const auto status = invoke("check_welcome_gcloud_login");
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.payload_json, R"({"loggedIn":false,"message":"尚未完成 Google ADC 登录"})");
}

TEST_F(WelcomeCommands, SignInAnswersTheAddressAndAnnouncesItsEnd) {
  testing::install_standin_toolchain(data_dir);
  const fs::path release = scratch / "release";
  const std::string address = "https://accounts.google.com/o/oauth2/auth?client_id=bridge";
  setenv("STANDIN_ADC_LOGIN", "0", 1);
  // setenv copies its value, so the temporary string may go right after the call. The address
  // stands on a line of its own inside the tool's text, and the command has to pick it out.
  setenv("STANDIN_ADC_LOGIN_STDERR", ("Go to the following link in your browser:\n\n    " + address + "\n").c_str(), 1);
  setenv("STANDIN_ADC_LOGIN_RELEASE", release.c_str(), 1);
  setenv("STANDIN_ADC_TOKEN", "ya29.bridge", 1);
  support::Timings shortened = support::timings();
  shortened.gcloud_login_recheck_pause = 1ms;
  support::override_timings(shortened);

  const auto started = invoke("start_welcome_gcloud_login");
  ASSERT_TRUE(started.ok) << started.payload_json;
  EXPECT_EQ(started.payload_json, R"({"authUrl":")" + address + R"("})");

  // Until this file exists the tool goes on waiting, so the address above was answered in mid-run;
  // creating the file lets the sign-in end.
  testing::write_file(release, "");
  const auto finished = app.wait_for_events("welcome-gcloud-auth-finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].payload_json,
            R"({"success":true,"message":"Google Application Default Credentials 登录成功"})");
  EXPECT_EQ(invoke("check_welcome_gcloud_login").payload_json,
            R"({"loggedIn":true,"message":"Google Application Default Credentials 已就绪"})");
}

TEST_F(WelcomeCommands, ACancelledSignInEndsItsToolAndAnotherStarts) {
  testing::install_standin_toolchain(data_dir);
  const fs::path release = scratch / "release";
  const fs::path pidfile = scratch / "pid";
  const std::string address = "https://accounts.google.com/o/oauth2/auth?client_id=bridge";
  setenv("STANDIN_ADC_LOGIN", "0", 1);
  setenv("STANDIN_ADC_LOGIN_STDERR", ("Go to the following link in your browser:\n\n    " + address + "\n").c_str(), 1);
  setenv("STANDIN_ADC_LOGIN_RELEASE", release.c_str(), 1);
  setenv("STANDIN_PIDFILE", pidfile.c_str(), 1);

  // Nothing to cancel is no failure.
  const auto idle = invoke("cancel_welcome_gcloud_login");
  ASSERT_TRUE(idle.ok) << idle.payload_json;
  EXPECT_EQ(idle.payload_json, "null");

  ASSERT_TRUE(invoke("start_welcome_gcloud_login").ok);
  // Read straight after the start, which relies on the tool having written its pid by the time the
  // address is answered.
  const pid_t tool = static_cast<pid_t>(std::stol(testing::read_file(pidfile)));
  const auto cancelled = invoke("cancel_welcome_gcloud_login");
  ASSERT_TRUE(cancelled.ok) << cancelled.payload_json;
  EXPECT_EQ(cancelled.payload_json, "null");
  // Checked without waiting, so the cancel has to answer after the process is gone, not when its
  // end has merely been asked for.
  EXPECT_TRUE(kill(tool, 0) == -1 && errno == ESRCH);
  // A cancelled sign-in announces its end as well, once and with success false, so a page waiting
  // for the event does not wait on.
  const auto finished = app.wait_for_events("welcome-gcloud-auth-finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].payload_json, R"({"success":false,"message":"已取消 Google 登录"})");

  const auto again = invoke("start_welcome_gcloud_login");
  EXPECT_TRUE(again.ok) << again.payload_json;
  // Lets the second tool end too, as it waits for the same file.
  testing::write_file(release, "");
}

}  // namespace
}  // namespace tessellar::welcome
