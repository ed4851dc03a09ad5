// The sign-in, its status, the self-checks and the sign-out with the machine's real Google Cloud
// CLI in place of the stand-in. The tool talks to a loopback token host only, and runs in a
// network namespace with nothing but loopback: a test started outside one runs itself again in a
// fresh one (root only), else it is skipped.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/global_config_state.hpp"
#include "executor/task_test_support.hpp"
#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/google/google_auth.hpp"
#include "services/dashboard/gee/log_out_gee.hpp"
#include "services/welcome/commands.hpp"
#include "services/welcome/gcloud_login.hpp"
#include "services/welcome/init.hpp"
#include "support/quit_signal.hpp"
#include "support/timings.hpp"
#include "support/unique_fd.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/files.hpp"
#include "support_lib/loopback_network.hpp"
#include "support_lib/machine_gcloud.hpp"
#include "support_lib/recording_program.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::welcome {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the token host grants for the browser's code and for a refresh.
const std::string kGranted =
    nlohmann::json{
        {"access_token", "ya29.machine-access"},
        {"expires_in", 3599},
        {"refresh_token", "1//machine-refresh"},
        {"scope",
         "openid https://www.googleapis.com/auth/userinfo.email https://www.googleapis.com/auth/cloud-platform "
         "https://www.googleapis.com/auth/sqlservice.login"},
        {"token_type", "Bearer"},
    }
        .dump();
// The whole text is compared, so the Chinese prefix, gcloud's error wording and the joining of its
// output into one line are all pinned here. It is expected both after a sign-out and where just
// the user's own credentials exist.
constexpr const char* kNoCredentials =
    "尚未完成 Google ADC 登录: ERROR: (gcloud.auth.application-default.print-access-token) Your default credentials "
    "were not found. To set up Application Default Credentials, see "
    "https://cloud.google.com/docs/authentication/external/set-up-adc for more information.";

// Signal 0 delivers nothing and just asks whether the pid exists. ESRCH is the one answer taken as
// ended: EPERM would mean a live process of another user, and a child that has exited but has not
// been waited for still counts as running. A true result therefore also shows that the tool was
// reaped.
bool has_ended(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

bool something_listens_on(int port) {
  const support::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// This process's child that runs gcloud's sign-in (its script runs the interpreter in its place).
std::optional<pid_t> sign_in_tool() {
  // Walks the numeric entries of /proc, since those are the processes. Only a direct child of this
  // process matches, so a tool started by a forked application would not be found here.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing::read_file(entry.path() / "stat");
    // The command name in parentheses may itself hold spaces or parentheses, so the search is for
    // the last ')'. From there, ") S 1234" has the state at offset 2 and the parent pid at offset
    // 4, which is where the number is read.
    const auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    // "pid (comm) state ppid ..."
    const pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + after_name + 4));
    // The arguments in cmdline are separated by NUL bytes. The explicit length 25 (19 for
    // "application-default", 1 for the NUL, 5 for "login") keeps the constructor from stopping at
    // the embedded NUL, which would match other application-default commands too.
    const std::string command = testing::read_file(entry.path() / "cmdline");
    if (parent == getpid() && command.find(std::string("application-default\0login", 25)) != std::string::npos) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return std::nullopt;
}

// The query parameters of an address.
httplib::Params query_of(const std::string& address) {
  httplib::Params query;
  // Takes what follows the first '?'. A bare form body has to be given a leading "?" by the
  // caller, so that a '?' inside one of its values is not taken for the start.
  httplib::detail::parse_query_text(address.substr(address.find('?') + 1), query);
  return query;
}

// The loopback port of gcloud's listener that the address redirects the browser to.
int listener_port(const std::string& address) {
  const std::string redirect = query_of(address).find("redirect_uri")->second;
  return std::atoi(redirect.c_str() + redirect.rfind(':') + 1);
}

// Shared ground for the tests: SetUp decides whether the body runs in this process, a test calls
// install() before using gcloud, and TearDown ends what is still waiting. A test body must begin
// with the here() check, because a rerun in another namespace does not mark the test as skipped in
// this process.
class MachineGcloud : public ::testing::Test {
 protected:
  void SetUp() override {
    // Looked up before the network check, so a machine without the CLI skips without starting a
    // rerun. The install helpers dereference this value and rely on the skip.
    sdk = testing::machine_cloud_sdk();
    if (!sdk) GTEST_SKIP() << "no Google Cloud CLI on this machine (/usr/bin/gcloud)";
    if (!testing::loopback_only_network()) {
      const auto isolated = testing::rerun_current_test_without_network();
      if (!isolated.ran)
        GTEST_SKIP() << "the real gcloud needs a loopback-only network namespace (unshare -n, as root)";
      // A failure in the isolated run becomes a failure of this test, with the other process's
      // output as the message. Returning normally still lets the test body start here, which is
      // why the flag is set for here() to read.
      EXPECT_TRUE(isolated.passed) << isolated.output;
      ran_elsewhere = true;
      return;
    }
    // The default answer grants any code or refresh token. Tests that need a refusal register
    // another answer for the same method and path after SetUp.
    google.answer("POST", "/token", {200, kGranted});
    // The token host is plain http on loopback; the desktop session has a display.
    setenv("OAUTHLIB_INSECURE_TRANSPORT", "1", 1);
    setenv("DISPLAY", ":0", 1);
    // Starts from the current timings and changes one field, so the other limits stay as they
    // were.
    support::Timings shortened = support::timings();
    shortened.gcloud_login_recheck_pause = 100ms;
    support::override_timings(shortened);
  }

  void TearDown() override {
    // A sign-in still waiting for the browser ends with the application.
    if (!ran_elsewhere) support::quit_and_end_bound_children(10s);
  }

  // False where the test ran in a namespace of its own instead.
  bool here() const { return !ran_elsewhere; }

  // The root decides which host the installed tool talks to. Passing an address other than the
  // fake's is how a test makes the token host unreachable.
  void install(const std::string& google_root) { testing::install_machine_gcloud(data_dir, *sdk, google_root); }
  void install() { install(google.base_url()); }

  // What the browser does once the user has agreed: it follows the address's redirect back to
  // gcloud's listener with a code.
  static void agree_in_browser(const std::string& address) {
    const httplib::Params query = query_of(address);
    const std::string redirect = query.find("redirect_uri")->second;
    const auto path_at = redirect.find('/', redirect.find("//") + 2);
    httplib::Client listener(redirect.substr(0, path_at));
    // The state goes back unchanged because an OAuth client matches it against the one it sent,
    // and would reject the redirect otherwise. The code is the value the token exchange is later
    // expected to carry.
    const httplib::Params code{
        {"state", query.find("state")->second}, {"code", "4/machine-code"}, {"scope", query.find("scope")->second}};
    // Any HTTP reply counts as answered; what gcloud made of the code shows up in the finished
    // event. The assertion leaves just this helper, so the calling test goes on and fails at its
    // own check.
    const auto answered = listener.Get(redirect.substr(path_at) + "?" + httplib::detail::params_to_query_str(code));
    ASSERT_TRUE(answered) << "gcloud's listener did not answer";
  }

  std::string finished_payload() {
    // Waits up to 60 seconds, and on a timeout returns a text that no expected payload equals,
    // which avoids indexing an empty list. It reads the first finished event recorded, so a test
    // with two sign-ins must call it before the second one ends. The result is compared as text,
    // key order included.
    const auto finished = [](const testing::RecordedEvent& e) { return e.name == kGcloudAuthFinishedEvent; };
    if (!events.wait_for(finished, 60s)) return "(never announced)";
    return events.named(kGcloudAuthFinishedEvent).at(0).payload.dump();
  }

  std::optional<fs::path> sdk;
  bool ran_elsewhere = false;
  testing::FakeGoogle google;
  // Resolved when the fixture is constructed, before SetUp. The install and the checks on the
  // credentials file use this same directory.
  fs::path data_dir = toolchain::tessellar_data_dir();
  testing::EventRecorder events;
};

TEST_F(MachineGcloud, SignsInThroughTheBrowserThenSignsOut) {
  if (!here()) return;
  install();
  // Capturing begins before the sign-in, so the sign-out's messages further down are within its
  // lifetime.
  testing::CapturedLog logs;
  const auto started = start_gcloud_adc_login_with_emit(events.emitter());
  ASSERT_TRUE(started.has_value()) << error::display_text(started.error());
  EXPECT_TRUE(started->auth_url.starts_with("https://accounts.google.com/")) << started->auth_url;
  agree_in_browser(started->auth_url);
  // Waiting for the finished event comes first: the token request and the credentials file are
  // examined after it, when the exchange is over.
  EXPECT_EQ(finished_payload(), R"({"success":true,"message":"Google Application Default Credentials 登录成功"})");
  ASSERT_FALSE(google.requests("/token").empty());
  // The body is form-encoded, so it parses like a query once the "?" is put in front. The first
  // request is the code exchange; later ones could be refreshes.
  const auto exchange = query_of("?" + google.requests("/token").front().body);
  EXPECT_EQ(exchange.find("code")->second, "4/machine-code");
  EXPECT_EQ(exchange.find("grant_type")->second, "authorization_code");
  // Reads the file gcloud wrote through the application's own loader, which shows that both agree
  // on its place and format.
  const auto credentials = gee::load_adc_credentials(data_dir);
  ASSERT_TRUE(credentials.has_value()) << error::display_text(credentials.error());
  EXPECT_EQ(credentials->refresh_token, std::optional<std::string>("1//machine-refresh"));

  // Google cannot be asked to revoke, so gcloud tries in its turn; the file goes either way.
  google.answer("/revoke", {503, "{}"});
  const fs::path settings = testing::make_temp_dir("settings");
  // The sign-out needs a settings state, which gets a temporary directory of its own.
  config::GlobalConfigState state(config::ConfigManager{settings, settings / "settings.json"}, {});
  const auto signed_out = gee::logout_gee_account(state);
  ASSERT_TRUE(signed_out.has_value()) << error::display_text(signed_out.error());
  EXPECT_TRUE(signed_out->success);
  EXPECT_FALSE(fs::exists(gee::adc_credentials_path(data_dir)));
  const auto messages = logs.messages("tessellar_lib::services::dashboard::gee::log_out_gee");
  // Either log line is accepted, the tolerated incomplete revoke or the success. The firm
  // requirements are the result above and the missing file.
  EXPECT_TRUE(std::ranges::any_of(messages, [](const std::string& m) {
    return m.starts_with("gcloud auth application-default revoke 未完全成功（可忽略）: ") ||
           m == "私有 gcloud auth application-default revoke 成功";
  }));

  // Being signed out is an ordinary answer, not an error: the call succeeds and logged_in is
  // false.
  const auto status = check_gcloud_login_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->logged_in);
  EXPECT_EQ(status->message, kNoCredentials);
}

TEST_F(MachineGcloud, TheUsersOwnCredentialsAndSettingsAreNotThePrivateToolsAnswer) {
  if (!here()) return;
  install();
  const fs::path own = testing::make_temp_dir("own");
  testing::write_file(own / "adc.json",
                      R"({"type":"authorized_user","client_id":"c","client_secret":"s","refresh_token":"1//own"})");
  testing::write_file(own / "token", "ya29.own-token");
  // Three separate ways in which gcloud could pick up the user's identity from the environment: a
  // credentials file, a ready access token and an account name. None may change the answer of the
  // private tool, which has no credentials yet.
  setenv("GOOGLE_APPLICATION_CREDENTIALS", (own / "adc.json").c_str(), 1);
  setenv("CLOUDSDK_AUTH_ACCESS_TOKEN_FILE", (own / "token").c_str(), 1);
  setenv("CLOUDSDK_CORE_ACCOUNT", "own@example.com", 1);

  const auto status = check_gcloud_login_status();
  ASSERT_TRUE(status.has_value()) << error::display_text(status.error());
  EXPECT_FALSE(status->logged_in);
  EXPECT_EQ(status->message, kNoCredentials);
  // Using the authorized_user file would mean trading its refresh token at the token host, so an
  // empty request list shows it was not used even in a failed attempt.
  EXPECT_TRUE(google.requests("/token").empty());

  // Nothing asks "Do you want to continue (Y/n)?" about the user's file: the address comes.
  const auto started = start_gcloud_adc_login_with_emit(events.emitter());
  ASSERT_TRUE(started.has_value()) << error::display_text(started.error());
  EXPECT_TRUE(started->auth_url.starts_with("https://accounts.google.com/")) << started->auth_url;
}

TEST_F(MachineGcloud, QuittingDuringASignInEndsTheToolAndItsListener) {
  if (!here()) return;
  install();
  const auto started = start_gcloud_adc_login_with_emit(events.emitter());
  ASSERT_TRUE(started.has_value()) << error::display_text(started.error());
  // The pid and port are taken while the sign-in waits, since neither can be looked up once the
  // tool is gone. Requiring the port to be held first gives the later "nothing listens" its
  // meaning.
  const auto tool = sign_in_tool();
  ASSERT_TRUE(tool.has_value());
  const int port = listener_port(started->auth_url);
  ASSERT_TRUE(something_listens_on(port));

  support::quit_and_end_bound_children(10s);
  EXPECT_TRUE(has_ended(*tool));
  EXPECT_FALSE(something_listens_on(port));
  EXPECT_FALSE(is_gcloud_login_in_progress());
  EXPECT_FALSE(fs::exists(gee::adc_credentials_path(data_dir)));
  // Quitting announces nothing, unlike a cancel, which sends a finished event with success false.
  EXPECT_TRUE(events.events().empty());
}

// The desktop could not open the address, so the page shows it and the user gives up waiting:
// the tool, which opened nothing itself, is ended, its port is free and a new sign-in starts.
TEST_F(MachineGcloud, CancellingAWaitingSignInEndsTheToolAndFreesItsPort) {
  if (!here()) return;
  install();
  const auto started = start_gcloud_adc_login_with_emit(events.emitter());
  ASSERT_TRUE(started.has_value()) << error::display_text(started.error());
  EXPECT_TRUE(started->auth_url.starts_with("https://accounts.google.com/")) << started->auth_url;
  const auto tool = sign_in_tool();
  ASSERT_TRUE(tool.has_value());
  const int port = listener_port(started->auth_url);
  ASSERT_TRUE(something_listens_on(port));

  ASSERT_TRUE(cancel_gcloud_adc_login().has_value());
  // Checked without any waiting, so the cancel must have ended and reaped the tool by the time it
  // returns.
  EXPECT_TRUE(has_ended(*tool));
  EXPECT_FALSE(something_listens_on(port));
  EXPECT_FALSE(is_gcloud_login_in_progress());
  EXPECT_EQ(finished_payload(), R"({"success":false,"message":"已取消 Google 登录"})");

  const auto again = start_gcloud_adc_login_with_emit(events.emitter());
  ASSERT_TRUE(again.has_value()) << error::display_text(again.error());
  agree_in_browser(again->auth_url);
  // The cancelled sign-in's event is already recorded under the same name, so the name alone would
  // not tell the two apart. The success flag picks out the second one.
  const auto signed_in = [](const testing::RecordedEvent& e) {
    return e.name == kGcloudAuthFinishedEvent && e.payload.at("success") == true;
  };
  EXPECT_TRUE(events.wait_for(signed_in, 60s));
}

// An application killed outright takes its sign-in's tool along: nothing holds the port after it.
TEST_F(MachineGcloud, AKilledApplicationLeavesNoSignInToolBehind) {
  if (!here()) return;
  install();
  // The pipe carries the listener's port from the forked application to the test. The port is what
  // gets watched, because the tool is a grandchild here and not a child that sign_in_tool() could
  // find.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t application = ::fork();
  ASSERT_GE(application, 0);
  if (application == 0) {
    ::close(report[0]);
    const auto started = start_gcloud_adc_login_with_emit(events.emitter());
    // A failed start is reported as -1, so the parent gets an answer and can tell it from a child
    // that died without writing.
    const int port = started ? listener_port(started->auth_url) : -1;
    [[maybe_unused]] const auto written = ::write(report[1], &port, sizeof port);
    // The child must not return into the test framework, which would run the remaining tests a
    // second time. It sleeps until SIGKILL, which cannot be caught, so no cleanup code of the
    // application gets to run.
    for (;;) ::pause();
  }
  ::close(report[1]);
  int port = -1;
  // The parent has closed its own write end, so a child that dies early yields end of file, not an
  // endless wait. The result is judged after the child is killed and waited for, so a failed
  // assertion leaves no application behind.
  const auto got = ::read(report[0], &port, sizeof port);
  ::close(report[0]);
  ::kill(application, SIGKILL);
  ::waitpid(application, nullptr, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof port));
  ASSERT_GT(port, 0) << "the sign-in did not start";
  bool freed = false;
  // The tool's death follows the application's with some delay, so the port is polled: up to 200
  // looks with 50 ms between them, about 10 seconds. The assignment inside the condition stops the
  // loop without a further sleep once the port is free.
  for (int look = 0; look < 200 && !(freed = !something_listens_on(port)); ++look) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(freed) << "port " << port << " is still held";
}

// A browser sign-in whose code the token host does not turn into credentials.
struct UnfinishedSignIn {
  // Becomes the suffix of the test's name, so it may hold just letters, digits and underscores.
  const char* name;
  // False installs the tool with a loopback address other than the fake's, so its exchange gets no
  // reply.
  bool token_host_up;
  const char* cause;  // a part of the tool's error line
};

class MachineGcloudUnfinished : public MachineGcloud, public ::testing::WithParamInterface<UnfinishedSignIn> {};

// The two causes differ in where the failure arises: an unreachable host is named by its address
// in the tool's error, while a refusal carries the host's own error code.
const UnfinishedSignIn kUnfinishedSignIns[] = {
    {"TokenHostDown", false, "127.0.0.1"},
    {"CodeRefused", true, "invalid_grant"},
};

TEST_P(MachineGcloudUnfinished, IsToldAtOnceWithTheToolsError) {
  if (!here()) return;
  const auto& c = GetParam();
  install(c.token_host_up ? google.base_url() : "http://127.0.0.1:9");
  // Takes the place of the grant from SetUp. With the host down it is not reached, as the tool was
  // pointed elsewhere.
  google.answer("POST", "/token", {400, R"({"error":"invalid_grant","error_description":"Bad Request"})"});
  const auto started = start_gcloud_adc_login_with_emit(events.emitter());
  ASSERT_TRUE(started.has_value()) << error::display_text(started.error());
  agree_in_browser(started->auth_url);
  const auto finished = [](const testing::RecordedEvent& e) { return e.name == kGcloudAuthFinishedEvent; };
  ASSERT_TRUE(events.wait_for(finished, 60s));
  const auto payload = events.named(kGcloudAuthFinishedEvent).at(0).payload;
  EXPECT_EQ(payload.at("success"), false);
  const std::string message = payload.at("message");
  // The message joins the exit code, written as "Some(1)", with the tool's error line. The rest of
  // that line is gcloud's own wording, so just the cause is looked for in it.
  EXPECT_TRUE(message.starts_with("Google ADC 登录失败，退出码: Some(1)；ERROR: ")) << message;
  EXPECT_NE(message.find(c.cause), std::string::npos) << message;
  EXPECT_FALSE(is_gcloud_login_in_progress());
}

INSTANTIATE_TEST_SUITE_P(Cases, MachineGcloudUnfinished, ::testing::ValuesIn(kUnfinishedSignIns),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(MachineGcloud, ARefusedRefreshIsToldWithoutTheToolsTerminalAdvice) {
  if (!here()) return;
  install();
  // The stored refresh token is well formed but refused, so the tool fails at the refresh and not
  // for lack of a file.
  google.answer("POST", "/token", {400, R"({"error":"invalid_grant","error_description":"Bad Request"})"});
  testing::write_file(gee::adc_credentials_path(data_dir),
                      R"({"type":"authorized_user","client_id":"c","client_secret":"s","refresh_token":"1//stale"})");
  const auto status = check_gcloud_login_status();
  ASSERT_TRUE(status.has_value()) << error::display_text(status.error());
  EXPECT_FALSE(status->logged_in);
  EXPECT_TRUE(
      status->message.starts_with("尚未完成 Google ADC 登录: ERROR: "
                                  "(gcloud.auth.application-default.print-access-token) "))
      << status->message;
  EXPECT_NE(status->message.find("invalid_grant"), std::string::npos) << status->message;
  // gcloud's advice to run a command in a terminal is of no use on the page, so it must be cut,
  // and what remains must be a single line.
  EXPECT_EQ(status->message.find("Please run"), std::string::npos) << status->message;
  EXPECT_EQ(status->message.find('\n'), std::string::npos) << status->message;
}

TEST_F(MachineGcloud, WithoutADisplayTheCodeModeIsRefusedInPlainWords) {
  if (!here()) return;
  install();
  // SetUp has set DISPLAY, so it is removed again together with the other two variables that would
  // point to a graphical session.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "MIR_SOCKET"}) unsetenv(name);
  const auto started = start_gcloud_adc_login_with_emit(events.emitter());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(error::display_text(started.error()),
            "gcloud 运行遭遇阻碍。详情: gcloud 无法打开浏览器完成登录：未找到图形桌面或可用的浏览器");
  // The refusal must also leave no tool waiting for a code and no sign-in marked as running, or a
  // later attempt would be blocked.
  EXPECT_FALSE(sign_in_tool().has_value());
  EXPECT_FALSE(is_gcloud_login_in_progress());
}

// Credentials in place: the state check asks the one private gcloud, and no second gcloud (the
// first one found on PATH, which may be the user's own) for a project.
TEST_F(MachineGcloud, TheStateCheckRunsOneGcloud) {
  if (!here()) return;
  install();
  testing::write_file(gee::adc_credentials_path(data_dir),
                      R"({"type":"authorized_user","client_id":"c","client_secret":"s","refresh_token":"1//fresh"})");
  // Stands in for a gcloud found on PATH and notes the arguments it is called with. Empty
  // arguments at the end mean it was not run, while the private tool still answered through the
  // token host's grant.
  const testing::RecordingProgram path_gcloud("gcloud");
  const auto status = check_gcloud_login_status();
  ASSERT_TRUE(status.has_value()) << error::display_text(status.error());
  EXPECT_TRUE(status->logged_in) << status->message;
  EXPECT_EQ(path_gcloud.recorded_arguments(), "");
}

// A slow disk or a busy machine: each self-check waits for the tool within its own limit.
TEST_F(MachineGcloud, SelfChecksWaitForASlowToolWithinTheirLimit) {
  if (!here()) return;
  install();
  // The delay makes 400 ms too short and leaves 60 seconds ample, so the limit alone decides each
  // outcome below.
  testing::slow_down_gcloud(data_dir, *sdk, 1.0);
  // The rest of the toolchain is in place, so a bootstrap whose check fails installs nothing.
  fs::create_directories(toolchain::micromamba_bin(data_dir).parent_path());
  fs::copy_file(testing::standin("micromamba"), toolchain::micromamba_bin(data_dir));
  // The 400 in this text comes from the limit set in the loop, as does the one in the sign-in
  // state's message; the three have to change together.
  constexpr const char* kVersionCutShort = "gcloud 运行遭遇阻碍。详情: gcloud --version 未在 400 毫秒内结束，已终止";
  struct Check {
    const char* name;
    // Held as a function because each check runs twice, once under each limit.
    std::function<std::string()> run;
    const char* cut_short;
  };
  const auto outcome = [](const auto& result) {
    return result ? std::string("passed") : error::display_text(result.error());
  };
  const Check checks[] = {
      {"bootstrap", [&] { return outcome(ensure_welcome_environment()); }, kVersionCutShort},
      {"sign-in", [&] { return outcome(verify_environment_for_login()); }, kVersionCutShort},
      {"readiness",
       [&] { return check_welcome_environment()->is_env_exists ? std::string("passed") : std::string("not ready"); },
       "not ready"},
      {"sign-in state",
       [&] {
         // Having a status at all counts as passed, whatever logged_in says: no credentials are
         // installed here, so the tool's answer is "signed out".
         const auto status = check_gcloud_login_status();
         return status ? std::string("passed") : error::display_text(status.error());
       },
       "gcloud 运行遭遇阻碍。详情: 检查 ADC 登录状态超时: gcloud auth application-default print-access-token 未在 "
       "400 毫秒内结束，已终止"},
  };
  for (const auto& check : checks) {
    SCOPED_TRACE(check.name);
    support::Timings limits = support::timings();
    // One limit governs all four checks, including the sign-in state, although its message names
    // another command.
    limits.gcloud_version_check_limit = 400ms;
    support::override_timings(limits);
    EXPECT_EQ(check.run(), check.cut_short);
    // The same check is repeated with the long limit straight after its failure, so a timeout that
    // left a lasting "not ready" behind would show up here.
    limits.gcloud_version_check_limit = 60s;
    support::override_timings(limits);
    EXPECT_EQ(check.run(), "passed");
  }
}

}  // namespace
}  // namespace tessellar::welcome
