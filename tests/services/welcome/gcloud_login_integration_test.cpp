#include "services/welcome/gcloud_login.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "executor/task_test_support.hpp"
#include "services/dashboard/gee/log_out_gee.hpp"
#include "support/quit_signal.hpp"
#include "support/timings.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/files.hpp"
#include "support_lib/private_toolchain.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::welcome {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kAddress = "https://accounts.google.com/o/oauth2/auth?response_type=code&client_id=test";
// The address stands in quotes with a comma behind it, as wrapping that has to be stripped before
// the answer can equal kAddress.
const std::string kPrompt = "Your browser has been opened to visit:\n\n    \"" + kAddress + "\",\n\n";

// Signal 0 delivers nothing and only asks whether the pid exists. ESRCH is required because a
// failure with EPERM would mean a live process of another user. A zombie still answers, so true
// also means that the process has been reaped.
bool process_gone(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

// The private toolchain is in place; gcloud's sign-in prints kPrompt on standard error and waits
// for `release` to appear.
class GoogleSignIn : public ::testing::Test {
 protected:
  fs::path data_dir = toolchain::tessellar_data_dir();
  // The three paths below are built from this one, and members are initialised in the order of
  // declaration, so it has to stay above them.
  fs::path scratch = testing::make_temp_dir("sign-in");
  fs::path release = scratch / "release";
  fs::path pidfile = scratch / "pid";
  fs::path record = scratch / "runs.txt";
  testing::EventRecorder events;

  void SetUp() override {
    testing::install_standin_toolchain(data_dir);
    // Starts from the timings in force, so that only these three change. The 10 s and 30 s limits
    // are long enough not to decide an ordinary test; tests about a limit running out shorten it
    // themselves.
    support::Timings shortened = support::timings();
    shortened.gcloud_auth_url_wait = 10s;
    shortened.gcloud_login_recheck_pause = 1ms;
    shortened.gcloud_login_browser_limit = 30s;
    support::override_timings(shortened);
    setenv("STANDIN_ADC_LOGIN", "0", 1);
    setenv("STANDIN_ADC_LOGIN_STDERR", kPrompt.c_str(), 1);
    setenv("STANDIN_ADC_LOGIN_RELEASE", release.c_str(), 1);
    setenv("STANDIN_ADC_TOKEN", "ya29.test-token", 1);
    setenv("STANDIN_PIDFILE", pidfile.c_str(), 1);
    setenv("STANDIN_RECORD", record.c_str(), 1);
  }

  void TearDown() override {
    // A sign-in still waiting ends, so its threads are done before the process exits.
    testing::write_file(release, "");
  }

  // std::stol throws on a missing number, so call this only once the tool is known to have written
  // its pid, after a start that answered an address or after a look for the file.
  pid_t sign_in_pid() const { return static_cast<pid_t>(std::stol(testing::read_file(pidfile))); }

  // The payload of "welcome-gcloud-auth-finished", once it arrives.
  static std::string finished_payload(testing::EventRecorder& recorder) {
    const auto finished = [](const testing::RecordedEvent& e) { return e.name == kGcloudAuthFinishedEvent; };
    // Without this answer a missing event would throw at the at(0) below; the marker text makes
    // the caller's comparison fail readably.
    if (!recorder.wait_for(finished, 20s)) return "(never announced)";
    return recorder.named(kGcloudAuthFinishedEvent).at(0).payload.dump();
  }
  std::string finished_payload() { return finished_payload(events); }
};

TEST_F(GoogleSignIn, AnswersTheQuotedAddressAndAnnouncesTheFinishedSignIn) {
  testing::CapturedLog logs;
  const auto started = start_gcloud_adc_login_with_emit(events.emitter());
  ASSERT_TRUE(started.has_value()) << error::display_text(started.error());
  EXPECT_EQ(started->auth_url, kAddress);
  EXPECT_TRUE(is_gcloud_login_in_progress());
  // The tool cannot end before the release file exists, so this check does not depend on timing.
  EXPECT_TRUE(events.events().empty());

  testing::write_file(release, "");
  EXPECT_EQ(finished_payload(), R"({"success":true,"message":"Google Application Default Credentials 登录成功"})");
  // Looked at right after the event with no waiting, so the guard has to be freed before the event
  // is sent. The same order holds for the log line about the emptied token cache.
  EXPECT_FALSE(is_gcloud_login_in_progress());
  EXPECT_TRUE(logs.contains(logs::Level::Info, "google_auth", "已清空 access token 缓存"));
  EXPECT_TRUE(logs.contains(logs::Level::Info, "welcome_gcloud", "已解析 Google 授权链接，等待浏览器完成授权…"));
  const std::string runs = testing::read_file(record);
  // "cwd=" follows "login" directly in the record, which shows that the tool got no further
  // argument.
  EXPECT_NE(runs.find("arg=auth\narg=application-default\narg=login\ncwd="), std::string::npos);
  EXPECT_NE(runs.find("env=CLOUDSDK_CONFIG=" + (data_dir / "gcloud-config").string() + "\n"), std::string::npos);
}

TEST_F(GoogleSignIn, TheToolGetsABrowserThatOpensNothingAndNoInput) {
  ASSERT_TRUE(start_gcloud_adc_login_with_emit(events.emitter()).has_value());
  const std::string runs = testing::read_file(record);
  // The browser is the command "true", which exits with 0 and shows nothing, so the tool takes its
  // browser as opened while the application handles the address.
  EXPECT_NE(runs.find("env=BROWSER=true\n"), std::string::npos);
  // The link under /proc can only be read while the tool is alive, so this comes before the
  // release.
  const std::string input = fs::read_symlink(fmt::format("/proc/{}/fd/0", sign_in_pid())).string();
  EXPECT_EQ(input, "/dev/null");
  testing::write_file(release, "");
  EXPECT_EQ(finished_payload(), R"({"success":true,"message":"Google Application Default Credentials 登录成功"})");
}

TEST_F(GoogleSignIn, QuittingEndsASignInThatWaitsForTheBrowser) {
  testing::CapturedLog logs;
  ASSERT_TRUE(start_gcloud_adc_login_with_emit(events.emitter()).has_value());
  const pid_t tool = sign_in_pid();
  support::quit_and_end_bound_children(5s);
  // There is no polling here: quitting has to return only after the tool is ended and reaped and
  // the guard is free.
  EXPECT_TRUE(process_gone(tool));
  EXPECT_FALSE(is_gcloud_login_in_progress());
  EXPECT_TRUE(logs.contains(logs::Level::Info, "welcome_gcloud", "应用正在退出，已结束 gcloud 登录"));
  // A sign-in ended by quitting is logged but not announced.
  EXPECT_TRUE(events.events().empty());
}

// Killed outright, the application quits nothing: the tool is ended all the same.
TEST_F(GoogleSignIn, AKilledApplicationTakesItsSignInToolAlong) {
  // The child plays the application and the parent kills it, because a process killed with SIGKILL
  // runs no cleanup of its own.
  const pid_t application = ::fork();
  ASSERT_GE(application, 0);
  if (application == 0) {
    // std::_Exit skips destructors and exit handlers, so the forked copy does not run the test
    // program's own shutdown.
    if (!start_gcloud_adc_login_with_emit(events.emitter())) std::_Exit(1);
    // pause returns after each handled signal, so the loop keeps the child alive until it is
    // killed.
    for (;;) ::pause();
  }
  // The start call returns in the other process, so the pid file is the only sign here that the
  // tool runs.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(pidfile) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(pidfile));
  const pid_t tool = sign_in_pid();
  ::kill(application, SIGKILL);
  ::waitpid(application, nullptr, 0);
  // Up to 200 looks of 25 ms give 5 s. The tool is a grandchild, so waitpid cannot wait for it,
  // and it counts as gone only once whichever process adopted it has reaped it.
  for (int look = 0; look < 200 && !process_gone(tool); ++look) std::this_thread::sleep_for(25ms);
  EXPECT_TRUE(process_gone(tool));
}

TEST_F(GoogleSignIn, QuittingEndsASignInThatWaitsForItsAddress) {
  // With nothing printed, the start call stays in its wait for the address, so it needs a thread
  // of its own.
  setenv("STANDIN_ADC_LOGIN_STDERR", "", 1);
  auto started = std::async(std::launch::async, [&] { return start_gcloud_adc_login_with_emit(events.emitter()); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(pidfile) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Comes after the pid file was looked for, so that quitting meets a running tool and not one
  // still to be started.
  support::quit_and_end_bound_children(5s);
  ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
  const auto answer = started.get();
  ASSERT_FALSE(answer.has_value());
  // The wording tells quitting apart from the 10 s address wait running out, which has another
  // message.
  EXPECT_EQ(error::display_text(answer.error()), "gcloud 运行遭遇阻碍。详情: 应用正在退出，已取消 Google 登录");
  EXPECT_TRUE(process_gone(sign_in_pid()));
  EXPECT_FALSE(is_gcloud_login_in_progress());
}

TEST_F(GoogleSignIn, ASecondSignInIsRefusedWhileTheFirstWaitsForTheBrowser) {
  ASSERT_TRUE(start_gcloud_adc_login_with_emit(events.emitter()).has_value());
  const pid_t first = sign_in_pid();

  const auto second = start_gcloud_adc_login_with_emit(events.emitter());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(error::display_text(second.error()), "gcloud 运行遭遇阻碍。详情: 已有 Google 登录流程正在进行");
  // The refused call must leave the first sign-in whole: its tool lives, the guard stays taken,
  // and the release below still leads to a success event.
  EXPECT_FALSE(process_gone(first));
  EXPECT_TRUE(is_gcloud_login_in_progress());

  testing::write_file(release, "");
  EXPECT_EQ(finished_payload(), R"({"success":true,"message":"Google Application Default Credentials 登录成功"})");
}

TEST_F(GoogleSignIn, IsRefusedWhileASignOutRuns) {
  // Kept in a variable until the test ends, so that the sign-out is still under way when the start
  // call asks.
  auto signing_out = gee::begin_logout();
  ASSERT_TRUE(signing_out.has_value());
  const auto started = start_gcloud_adc_login_with_emit(events.emitter());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(error::display_text(started.error()), "gcloud 运行遭遇阻碍。详情: Google 退出进行中，请稍后再登录");
  EXPECT_FALSE(fs::exists(record));  // not even the self-check ran
  EXPECT_FALSE(is_gcloud_login_in_progress());
}

TEST_F(GoogleSignIn, AFailedSignInIsAnnouncedAfterOneCheckWithTheToolsLastError) {
  struct Case {
    const char* name;
    std::string standard_error;
    const char* message;
  };
  // The first row has two ERROR lines with advice after them, and only the second ERROR line
  // reaches the message. Without an ERROR line the message stops after the exit status, with no
  // separator left hanging.
  const Case cases[] = {
      {"error lines",
       kPrompt + "WARNING: the metadata server is unavailable\n"
                 "ERROR: (gcloud.auth.application-default.login) first try\n"
                 "ERROR: (gcloud.auth.application-default.login) (invalid_grant) Bad Request\n"
                 "Please run:\n\n  $ gcloud auth application-default login\n",
       "Google ADC 登录失败，退出码: Some(1)；ERROR: (gcloud.auth.application-default.login) (invalid_grant) Bad "
       "Request"},
      {"no error line", kPrompt, "Google ADC 登录失败，退出码: Some(1)"},
  };
  setenv("STANDIN_ADC_LOGIN", "1", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A release file left from the row before would let the tool end at once, and an old record
    // would spoil the count of runs below.
    fs::remove(release);
    fs::remove(record);
    setenv("STANDIN_ADC_LOGIN_STDERR", c.standard_error.c_str(), 1);
    testing::CapturedLog logs;
    // A recorder for each row, since finished_payload takes the first matching event and would
    // otherwise find the earlier row's.
    testing::EventRecorder announced;
    ASSERT_TRUE(start_gcloud_adc_login_with_emit(announced.emitter()).has_value());
    testing::write_file(release, "");
    // ordered_json keeps the order of insertion, so the texts match only with "success" before
    // "message".
    const nlohmann::ordered_json expected{{"success", false}, {"message", c.message}};
    EXPECT_EQ(finished_payload(announced), expected.dump());
    // After a failing exit the token is asked for once and not again; a second try would make this
    // 2.
    EXPECT_EQ(testing::occurrences(testing::read_file(record), "arg=print-access-token\n"), 1);
    EXPECT_TRUE(logs.contains(logs::Level::Error, "welcome_gcloud", c.message));
    EXPECT_FALSE(is_gcloud_login_in_progress());
  }
}

TEST_F(GoogleSignIn, ABrowserSignInNeverFinishedIsEndedAtItsTimeLimit) {
  support::Timings shortened = support::timings();
  // The release file is not written in this test, so nothing but this limit can end the sign-in.
  shortened.gcloud_login_browser_limit = 200ms;
  support::override_timings(shortened);
  ASSERT_TRUE(start_gcloud_adc_login_with_emit(events.emitter()).has_value());
  const pid_t tool = sign_in_pid();

  EXPECT_EQ(finished_payload(), R"({"success":false,"message":"浏览器授权未在时限内完成，已结束 gcloud 登录"})");
  // The event has already arrived, so the tool must be ended and reaped before the failure is
  // announced.
  EXPECT_TRUE(process_gone(tool));
  EXPECT_FALSE(is_gcloud_login_in_progress());
}

TEST_F(GoogleSignIn, AFinishingEventTheShellRefusesIsLogged) {
  testing::CapturedLog logs;
  // The throw comes back into the code that announces the end of the sign-in, which has to catch
  // it and log its text.
  const auto refusing = [](std::string_view, const nlohmann::ordered_json&) { throw std::runtime_error("窗口已关闭"); };
  ASSERT_TRUE(start_gcloud_adc_login_with_emit(refusing).has_value());
  testing::write_file(release, "");
  // No recorder gets an event here, so the log itself is polled, for at most 20 s.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!logs.contains(logs::Level::Warn, "welcome_gcloud", "推送登录完成事件失败: 窗口已关闭") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(logs.contains(logs::Level::Warn, "welcome_gcloud", "推送登录完成事件失败: 窗口已关闭"));
}

// A start call that fails: the tool's output and end, and the error the call answers.
struct StartFailure {
  const char* name;
  const char* standard_error;
  const char* standard_output;
  const char* exit_status;
  bool released;  // the tool ends by itself instead of waiting for the browser
  // 10 s where the tool's output decides the outcome, 1 s where the wait running out is the
  // outcome.
  std::chrono::milliseconds address_wait;
  const char* error;
};

// GoogleSignIn already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class GoogleSignInStart : public GoogleSignIn, public ::testing::WithParamInterface<StartFailure> {};

// The first row has a Google address on standard output and an address of another host on standard
// error, and neither is accepted. In the last row a Google address does stand on standard error,
// yet the start fails, because that prompt asks for a typed code.
const StartFailure kStartFailures[] = {
    {"AddressOnlyOnStandardOutput", "See https://example.com/help for help\n",
     "Go to https://accounts.google.com/o/oauth2/auth?x=1\n", "0", true, 10s,
     "gcloud 运行遭遇阻碍。详情: 未从 gcloud 输出中解析到 Google 授权链接"},
    {"ToolEndsWithoutAddress", "ERROR: (gcloud.auth.application-default.login) network unreachable\n", "", "1", true,
     10s, "gcloud 运行遭遇阻碍。详情: 未从 gcloud 输出中解析到 Google 授权链接"},
    {"NothingPrintedWithinTheWait", "", "", "0", false, 1s, "gcloud 运行遭遇阻碍。详情: 等待 gcloud 授权链接超时"},
    // What the tool prints when it finds no browser to open: it then waits for a typed code.
    {"VerificationCodeMode",
     "Go to the following link in your browser, and complete the sign-in prompts:\n\n    "
     "https://accounts.google.com/o/oauth2/auth?response_type=code&client_id=x&redirect_uri=https%3A%2F%2Fsdk.cloud."
     "google.com%2Fapplicationdefaultauthcode.html&scope=y\n\n",
     "Once finished, enter the verification code provided in your browser: ", "0", false, 10s,
     "gcloud 运行遭遇阻碍。详情: gcloud 无法打开浏览器完成登录：未找到图形桌面或可用的浏览器"},
};

TEST_P(GoogleSignInStart, FailsKillsTheToolAndFreesTheGuard) {
  const auto& c = GetParam();
  setenv("STANDIN_ADC_LOGIN_STDERR", c.standard_error, 1);
  setenv("STANDIN_ADC_LOGIN_STDOUT", c.standard_output, 1);
  setenv("STANDIN_ADC_LOGIN", c.exit_status, 1);
  // Written before the start, so the tool finds it at once and ends by itself.
  if (c.released) testing::write_file(release, "");
  support::Timings shortened = support::timings();
  shortened.gcloud_auth_url_wait = c.address_wait;
  support::override_timings(shortened);

  const auto started = start_gcloud_adc_login_with_emit(events.emitter());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(error::display_text(started.error()), c.error);
  // A tool killed before it got going wrote no process id.
  if (fs::exists(pidfile)) {
    EXPECT_TRUE(process_gone(sign_in_pid()));
  }
  // No finishing event follows a failed start, so the call itself has to give the guard back
  // before it returns.
  EXPECT_FALSE(is_gcloud_login_in_progress());
  // The caller learns of the failure from the returned error alone and does not hear of it twice.
  EXPECT_TRUE(events.events().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, GoogleSignInStart, ::testing::ValuesIn(kStartFailures),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(GoogleSignIn, TheSelfCheckFailureIsAnsweredBeforeAnyToolRuns) {
  fs::remove(toolchain::python_bin(data_dir));
  const auto started = start_gcloud_adc_login_with_emit(events.emitter());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(error::display_text(started.error()),
            "Conda 环境状态异常。详情: 未找到 Python 沙箱: " + toolchain::python_bin(data_dir).string());
  EXPECT_FALSE(is_gcloud_login_in_progress());
}

TEST_F(GoogleSignIn, StatusTellsWhetherTheCredentialsGiveAToken) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool logged_in;
    std::string message;
  };
  const fs::path credentials = data_dir / "gcloud-config" / "application_default_credentials.json";
  // The rows share one environment. The last two unset STANDIN_ADC_TOKEN and nothing sets it
  // again, so the row that needs the token has to stand before them.
  const Case cases[] = {
      {"no credentials", [] {}, false,
       "尚未完成 Google ADC 登录: ERROR: (gcloud.auth.application-default.print-access-token) Your default "
       "credentials were not found."},
      {"signed in", [&] { testing::write_file(credentials, "{}"); }, true,
       "Google Application Default Credentials 已就绪"},
      {"silent tool", [] { unsetenv("STANDIN_ADC_TOKEN"); }, false, "尚未完成 Google ADC 登录"},
      {"complaint on standard output only",
       [] {
         unsetenv("STANDIN_ADC_TOKEN");
         setenv("STANDIN_STDOUT", "  no token\n", 1);
         setenv("STANDIN_EXIT", "1", 1);
       },
       false, "尚未完成 Google ADC 登录: no token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(credentials.parent_path());
    // Undoes the "signed in" row, so each row starts without credentials unless it writes them.
    fs::remove(credentials);
    c.arrange();
    const auto status = check_gcloud_login_status();
    // Not being signed in is an answer with logged_in false; an error is kept for a check that
    // could not be made, as below without gcloud.
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->logged_in, c.logged_in);
    EXPECT_EQ(status->message, c.message);
  }

  // Stands after the loop because the rows above need the program.
  fs::remove(toolchain::gcloud_bin(data_dir));
  const auto unprepared = check_gcloud_login_status();
  ASSERT_FALSE(unprepared.has_value());
  EXPECT_EQ(error::display_text(unprepared.error()),
            "gcloud 运行遭遇阻碍。详情: 未找到 gcloud: " + toolchain::gcloud_bin(data_dir).string());
}

TEST_F(GoogleSignIn, AStatusCheckPastItsLimitEndsTheToolAndSaysWhichCheckTookTooLong) {
  support::Timings shortened = support::timings();
  // The status check is bounded by this limit too, and the 600 ms come back in the expected text.
  shortened.gcloud_version_check_limit = 600ms;
  support::override_timings(shortened);
  setenv("STANDIN_HANG_ON", "auth application-default print-access-token", 1);
  const auto status = check_gcloud_login_status();
  // Done before the assertions, since a failing ASSERT returns at once and would leave the
  // variable set for later tests.
  unsetenv("STANDIN_HANG_ON");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(error::display_text(status.error()),
            "gcloud 运行遭遇阻碍。详情: 检查 ADC 登录状态超时: gcloud auth application-default print-access-token "
            "未在 600 毫秒内结束，已终止");
  EXPECT_TRUE(process_gone(sign_in_pid()));
}

}  // namespace
}  // namespace tessellar::welcome
