#include "services/welcome/gcloud_login.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "services/welcome/init.hpp"
#include "services/welcome/sign_out_guard.hpp"
#include "support/captured_run.hpp"
#include "support/expected.hpp"
#include "support/json_record.hpp"
#include "support/paths.hpp"
#include "support/quit_signal.hpp"
#include "support/step_supervisor.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "support/unique_fd.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::welcome {
namespace {

constinit std::atomic<void (*)()> after_sign_in{nullptr};

struct WelcomeGcloudAuthFinishedEvent {
  bool success = false;
  std::string message;
};

}  // namespace
}  // namespace tessellar::welcome

TESSELLAR_JSON_LOCAL_RECORD(tessellar::welcome::WelcomeGcloudAuthFinishedEvent, field("success", &R::success),
                            field("message", &R::message));

namespace tessellar::welcome {
namespace {

using error::AppError;
namespace fs = std::filesystem;

constexpr std::string_view kGcloudLoginLog = "welcome_gcloud";
constexpr int kRecheckAttempts = 20;

class SignInRun;

struct LoginGuard {
  std::mutex mutex;
  // The sign-in under way, from its claim until it is freed: what a cancel ends.
  std::shared_ptr<SignInRun> run;
};

LoginGuard& login_guard() {
  static LoginGuard& guard = *new LoginGuard;
  return guard;
}

// Marks `run` as the sign-in under way; false when another one is.
bool claim_login_guard(std::shared_ptr<SignInRun> run) {
  auto& guard = login_guard();
  const std::lock_guard lock(guard.mutex);
  if (guard.run) return false;
  guard.run = std::move(run);
  return true;
}

// Frees the guard if `run` still holds it: a sign-in freed twice never frees the next one's.
void free_login_guard(const SignInRun& run) {
  auto& guard = login_guard();
  const std::lock_guard lock(guard.mutex);
  if (guard.run.get() == &run) guard.run.reset();
}

std::shared_ptr<SignInRun> running_sign_in() {
  auto& guard = login_guard();
  const std::lock_guard lock(guard.mutex);
  return guard.run;
}

using AddressAnswer = support::Expected<std::string, std::string>;

using Clock = std::chrono::steady_clock;

// The tool's own page that shows a code to type back into it: gcloud sends the browser there when
// it cannot open one itself, and then waits for a code on its standard input that nobody gives.
constexpr std::string_view kCodeModePage = "applicationdefaultauthcode";

// What the output reader tells the others: the first address to the start call, which may stop
// waiting first, and the tool's last error line to the waiter once the stream has ended.
class SignInOutput {
 public:
  SignInOutput() : address_sent_(::eventfd(0, EFD_CLOEXEC)) {}

  void send_address(AddressAnswer answer) {
    {
      const std::lock_guard lock(mutex_);
      if (address_) return;
      address_ = std::move(answer);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(address_sent_.get(), &one, sizeof one);
  }

  // The reader's answer; the wait ends without one when `limit` passes or the application quits.
  AddressAnswer wait_for_address(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    const AddressAnswer too_late = tl::unexpected(std::string("等待 gcloud 授权链接超时"));
    std::array<pollfd, 2> fds{pollfd{address_sent_.get(), POLLIN, 0}, pollfd{support::quit_signal_fd(), POLLIN, 0}};
    for (;;) {
      if (fds[1].revents != 0) return tl::unexpected(std::string("应用正在退出，已取消 Google 登录"));
      {
        const std::lock_guard lock(mutex_);
        if (address_) return *address_;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return too_late;
      if (::poll(fds.data(), fds.size(), static_cast<int>(std::min<std::int64_t>(left, INT32_MAX))) < 0 &&
          errno != EINTR) {
        return too_late;
      }
    }
  }

  void note_line(std::string_view line) {
    if (!line.starts_with("ERROR:")) return;
    const std::lock_guard lock(mutex_);
    last_error_line_ = std::string(line);
  }

  void close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    closed_changed_.notify_all();
  }

  // The tool's last "ERROR:" line, once its stream has ended or `limit` has passed.
  std::optional<std::string> last_error_line(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    closed_changed_.wait_for(lock, limit, [this] { return closed_; });
    return last_error_line_;
  }

 private:
  std::mutex mutex_;
  std::optional<AddressAnswer> address_;
  support::UniqueFd address_sent_;
  std::optional<std::string> last_error_line_;
  bool closed_ = false;
  std::condition_variable closed_changed_;
};

// Reads gcloud's standard error line by line for the tool's whole life, so it never blocks on
// a full pipe, and sends the first authorisation address found. Stops at the end of the stream,
// a read error or a line that is not UTF-8.
void read_gcloud_output(support::UniqueFd stream, const std::shared_ptr<SignInOutput>& output) {
  bool found = false;
  const auto take_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!support::is_valid_utf8(line)) return false;
    if (logs::enabled(logs::Level::Debug))
      logs::write(logs::Level::Debug, kGcloudLoginLog, fmt::format("gcloud: {}", line));
    output->note_line(line);
    if (!found) {
      if (auto address = extract_auth_url_from_text(line)) {
        found = true;
        if (address->find(kCodeModePage) != std::string::npos) {
          output->send_address(
              tl::unexpected(std::string("gcloud 无法打开浏览器完成登录：未找到图形桌面或可用的浏览器")));
        } else {
          output->send_address(std::move(*address));
        }
      }
    }
    return true;
  };

  std::string pending;
  std::array<char, 8192> buffer{};
  bool reading = true;
  while (reading) {
    const ssize_t n = ::read(stream.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0 && !pending.empty()) take_line(pending);
      break;
    }
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end = 0; reading && (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      reading = take_line(std::string_view(pending).substr(start, end - start));
    }
    pending.erase(0, start);
  }
  stream.reset();
  if (!found) output->send_address(tl::unexpected(std::string("未从 gcloud 输出中解析到 Google 授权链接")));
  output->close();
}

// Checks the credentials once the tool has ended: after a failed tool once, after a successful
// one as often as the browser's last step may need to settle.
bool credentials_confirmed(bool tool_succeeded) {
  const int attempts = tool_succeeded ? kRecheckAttempts : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(support::timings().gcloud_login_recheck_pause);
    const auto status = check_gcloud_login_status();
    if (!status) {
      logs::warn(kGcloudLoginLog, "复检 ADC 失败: {}", error::display_text(status.error()));
      return false;
    }
    if (status->logged_in) return true;
  }
  return false;
}

// Where a sign-in stands for its start call: still waiting for the address, the address answered,
// or the tool to be ended before it ends by itself, because the start call gave up on it or the
// user cancelled the sign-in.
enum class StartState { Waiting, HandedOver, Abandoned, Cancelled };

// One sign-in's tool, shared by the thread that runs it, the start call and a cancel. Only that
// thread starts, ends and reaps the tool: the others ask it to.
class SignInRun {
 public:
  SignInRun() : end_asked_(::eventfd(0, EFD_CLOEXEC)) {}

  // The tool runs, or could not start (`failure`).
  void started(std::error_code failure = {}) {
    {
      const std::lock_guard lock(mutex_);
      start_failure_ = failure;
    }
    changed_.notify_all();
  }

  std::error_code wait_started() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return start_failure_.has_value(); });
    return *start_failure_;
  }

  // The first request wins: a cancel stays a cancel when the start call gives up after it.
  // Answers the request that did.
  StartState request_end(StartState why) {
    {
      const std::lock_guard lock(mutex_);
      if (state_ == StartState::Abandoned || state_ == StartState::Cancelled) return state_;
      state_ = why;
    }
    changed_.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(end_asked_.get(), &one, sizeof one);
    return why;
  }

  // The start call answered the address: the sign-in is the runner's to finish and announce.
  void hand_over() {
    {
      const std::lock_guard lock(mutex_);
      if (state_ == StartState::Waiting) state_ = StartState::HandedOver;
    }
    changed_.notify_all();
  }

  // Where the start stands once its call has either answered the address or given up, or when
  // `limit` has passed.
  StartState wait_start_decided(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return state_ != StartState::Waiting; });
    return state_;
  }

  // Readable once an end was requested.
  int end_asked_fd() const { return end_asked_.get(); }

  // The tool has ended and the runner is done with the guard.
  void finished() {
    {
      const std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }

  void wait_finished(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return finished_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::error_code> start_failure_;
  StartState state_ = StartState::Waiting;
  support::UniqueFd end_asked_;
  bool finished_ = false;
};

// Through its supervisor, which ends only once it has reaped the tool and everything the tool
// started: by then nothing of the tool holds its listening port.
void end_tool(pid_t supervisor) { support::stop_supervised(supervisor, support::timings().task_kill_grace); }

// How long a cancel or a failed start waits for the tool to be ended and the guard freed.
std::chrono::milliseconds tool_end_limit() {
  const auto& limits = support::timings();
  return limits.task_kill_grace + limits.task_supervisor_sweep_limit + limits.quit_children_limit;
}

// Waits for the sign-in tool to end, at most the browser time limit (an abandoned browser page
// would otherwise hold the guard, and refuse sign-outs, for as long as the tool lives), decides
// the outcome, frees the guard and announces the end. Quitting ends the tool and the sign-in
// without a word; so does a start call that gave up on the tool, which then frees the guard.
void finish_sign_in(pid_t pid, std::optional<support::QuitBoundChild>& bound_to_quit,
                    const std::shared_ptr<SignInRun>& run, const std::shared_ptr<SignInOutput>& output,
                    const executor::EventEmitter& emit) {
  const auto& limits = support::timings();
  const auto ended = support::wait_for_child_bounded(
      pid, support::RunLimits{limits.gcloud_login_browser_limit, true, run->end_asked_fd()});
  const auto stop = ended ? ended->second : support::WaitStop::None;
  if (stop != support::WaitStop::None) end_tool(pid);
  if (stop == support::WaitStop::Quit) {
    // Said and freed before quitting stops waiting for this child: the quit may end the process
    // right after.
    logs::info(kGcloudLoginLog, "应用正在退出，已结束 gcloud 登录");
    free_login_guard(*run);
    bound_to_quit.reset();
    run->finished();
    return;
  }
  bound_to_quit.reset();
  // A start call that gave up tells the failure itself, also when the tool ended on its own.
  const auto asked = run->wait_start_decided(limits.gcloud_auth_url_wait + tool_end_limit());
  if (asked == StartState::Abandoned) {
    run->finished();
    return;
  }
  const bool cancelled = asked == StartState::Cancelled;
  std::optional<std::string> unfinished;
  int exit_status = 0;
  if (!ended) {
    unfinished = fmt::format("等待 gcloud 登录结束失败: {}", ended.error().message());
  } else if (cancelled) {
    unfinished = "已取消 Google 登录";
  } else if (stop == support::WaitStop::TimeLimit) {
    unfinished = "浏览器授权未在时限内完成，已结束 gcloud 登录";
  } else {
    exit_status = support::exit_status_of(ended->first);
  }

  const bool success = !cancelled && credentials_confirmed(!unfinished && exit_status == 0);
  std::string message;
  if (success) {
    message = "Google Application Default Credentials 登录成功";
  } else if (unfinished) {
    message = *unfinished;
  } else if (exit_status != 0) {
    message = "Google ADC 登录失败，退出码: " + support::optional_exit_status(exit_status);
    if (const auto cause = output->last_error_line(limits.task_output_drain_limit)) message += "；" + *cause;
  } else {
    message = "登录流程结束，但未检测到有效 ADC";
  }

  free_login_guard(*run);
  run->finished();
  if (success) {
    if (const auto action = after_sign_in.load()) action();
    logs::info(kGcloudLoginLog, message);
  } else if (cancelled) {
    logs::info(kGcloudLoginLog, message);
  } else {
    logs::error(kGcloudLoginLog, message);
  }
  try {
    emit(kGcloudAuthFinishedEvent, support::to_json(WelcomeGcloudAuthFinishedEvent{success, message}));
  } catch (const std::exception& e) {
    logs::warn(kGcloudLoginLog, "推送登录完成事件失败: {}", e.what());
  }
}

template <class F, class... Args>
error::Result<void> start_detached(F&& body, Args&&... args) {
  try {
    std::thread(std::forward<F>(body), std::forward<Args>(args)...).detach();
    return {};
  } catch (const std::system_error& e) {
    return error::fail(AppError::gcloud(fmt::format("启动 gcloud 登录线程失败: {}", e.what())));
  }
}

// The thread of one sign-in's tool, for the tool's whole life: it starts the tool under a
// supervisor that ends the tool when this thread or the whole application ends, however it ends
// (a killed application must not leave the tool holding its listening port), and then waits.
void run_sign_in(const support::SpawnOptions& command, const std::shared_ptr<SignInRun>& run,
                 const std::shared_ptr<SignInOutput>& output, const executor::EventEmitter& emit) {
  std::optional<support::QuitBoundChild> bound_to_quit;
  bound_to_quit.emplace();
  auto child = support::spawn_supervised(command, support::timings().task_kill_grace);
  if (!child) {
    run->started(child.error());
    run->finished();
    return;
  }
  run->started();
  if (auto reader = start_detached(read_gcloud_output, std::move(child->stderr_pipe), output); !reader) {
    output->send_address(tl::unexpected(reader.error().detail));
  }
  // Its standard output, in `child`, stays open and unread until the tool has ended.
  finish_sign_in(child->pid, bound_to_quit, run, output, emit);
}

// Starts the tool for `run`, which holds the guard, and waits for its address. The caller frees
// the guard when this fails; once the address is answered, the tool's thread does.
error::Result<WelcomeGcloudLoginStart> launch_sign_in(const std::shared_ptr<SignInRun>& run,
                                                      executor::EventEmitter emit) {
  auto command = toolchain::prepare_gcloud_command(toolchain::tessellar_data_dir());
  if (!command) return error::fail(command.error());
  command->args = {"auth", "application-default", "login"};
  // The page opens the address in the desktop's browser: the tool's own browser is one that
  // opens nothing, so one sign-in gives one browser tab. It never asks for typed input either.
  command->envs.emplace_back("BROWSER", "true");
  command->own_process_group = true;
  command->stdin_mode = support::ChildStream::Discard;
  command->stdout_mode = support::ChildStream::Pipe;
  command->stderr_mode = support::ChildStream::Pipe;

  auto output = std::make_shared<SignInOutput>();
  if (auto runner = start_detached(run_sign_in, std::move(*command), run, output, std::move(emit)); !runner) {
    run->finished();
    return error::fail(runner.error());
  }
  if (const auto failure = run->wait_started()) {
    return error::fail(AppError::gcloud("启动 gcloud ADC 登录失败: " + failure.message()));
  }
  auto answer = output->wait_for_address(support::timings().gcloud_auth_url_wait);
  if (!answer) {
    const auto decided = run->request_end(StartState::Abandoned);
    run->wait_finished(tool_end_limit());
    if (decided == StartState::Cancelled) return error::fail(AppError::gcloud("已取消 Google 登录"));
    return error::fail(AppError::gcloud(answer.error()));
  }
  logs::info(kGcloudLoginLog, "已解析 Google 授权链接，等待浏览器完成授权…");
  run->hand_over();
  return WelcomeGcloudLoginStart{std::move(*answer)};
}

}  // namespace

error::Result<WelcomeGcloudLoginStart> start_gcloud_adc_login(const shell::AppHandle& app) {
  return start_gcloud_adc_login_with_emit(executor::app_event_emitter(app));
}

error::Result<WelcomeGcloudLoginStart> start_gcloud_adc_login_with_emit(executor::EventEmitter emit) {
  if (is_gee_logout_in_progress()) return error::fail(AppError::gcloud("Google 退出进行中，请稍后再登录"));
  if (auto verified = verify_environment_for_login(); !verified) return error::fail(verified.error());
  const auto run = std::make_shared<SignInRun>();
  if (!claim_login_guard(run)) return error::fail(AppError::gcloud("已有 Google 登录流程正在进行"));
  auto started = launch_sign_in(run, std::move(emit));
  if (!started) free_login_guard(*run);
  return started;
}

error::Result<void> cancel_gcloud_adc_login() {
  const auto run = running_sign_in();
  if (!run) return {};
  run->request_end(StartState::Cancelled);
  run->wait_finished(tool_end_limit());
  return {};
}

error::Result<WelcomeGcloudLoginStatus> check_gcloud_login_status() {
  auto command = toolchain::prepare_gcloud_command(toolchain::tessellar_data_dir());
  if (!command) return error::fail(command.error());
  command->args = {"auth", "application-default", "print-access-token", "--quiet"};
  // Credentials found in the configuration folder make the tool ask a second gcloud for the
  // project; named directly, under a path spelled apart from that folder's, they are only read.
  // Without them the tool's own complaint stays the one the user gets.
  const fs::path config = toolchain::gcloud_config_dir(toolchain::tessellar_data_dir());
  if (support::is_existing_file(config / toolchain::kAdcCredentialsFile)) {
    command->envs.emplace_back("GOOGLE_APPLICATION_CREDENTIALS",
                               support::path_text(config / "." / toolchain::kAdcCredentialsFile));
  }
  // A slow SDK passes the self-check within its limit: the check of the sign-in gets the same.
  const auto limit = support::timings().gcloud_version_check_limit;
  const auto run = support::run_captured(std::move(*command), support::RunLimits{limit});
  if (!run) return error::fail(AppError::gcloud("检查 ADC 登录状态失败: " + run.error().detail));
  if (run->timed_out) {
    return error::fail(
        AppError::gcloud("检查 ADC 登录状态超时: " +
                         support::ran_too_long("gcloud auth application-default print-access-token", limit)));
  }

  const std::string standard_output = toolchain::normalize_output(run->standard_output);
  // The token itself is never returned or logged.
  if (run->exit_status == 0 && !standard_output.empty()) {
    return WelcomeGcloudLoginStatus{true, "Google Application Default Credentials 已就绪"};
  }
  std::string complaint = gcloud_complaint(run->standard_error);
  if (complaint.empty()) complaint = standard_output;
  return WelcomeGcloudLoginStatus{
      false, complaint.empty() ? std::string("尚未完成 Google ADC 登录") : "尚未完成 Google ADC 登录: " + complaint};
}

void set_after_sign_in(void (*action)()) { after_sign_in.store(action); }

bool is_gcloud_login_in_progress() {
  auto& guard = login_guard();
  const std::lock_guard lock(guard.mutex);
  return guard.run != nullptr;
}

error::Result<void> verify_environment_for_login() {
  logs::info(kGcloudLoginLog, "登录前环境自检…");
  if (auto verified =
          verify_environment(toolchain::tessellar_data_dir(), support::timings().gcloud_version_check_limit);
      !verified) {
    return verified;
  }
  logs::info(kGcloudLoginLog, "环境自检通过");
  return {};
}

std::string gcloud_complaint(std::string_view output) {
  std::optional<std::string_view> error_line;
  std::string rest;
  while (!output.empty()) {
    const std::size_t end = std::min(output.find('\n'), output.size());
    const std::string_view line = support::trim_unicode(output.substr(0, end));
    output.remove_prefix(std::min(end + 1, output.size()));
    if (line.starts_with("ERROR:")) error_line = line;
    if (line.starts_with("WARNING:")) continue;
    rest.append(line).push_back('\n');
  }
  return error_line ? std::string(*error_line) : toolchain::normalize_output(rest);
}

std::optional<std::string> extract_auth_url_from_text(std::string_view text) {
  const auto is_wrapping = [](char c) { return c == '"' || c == '\'' || c == '(' || c == ')' || c == ','; };
  for (std::string_view piece : support::split_unicode_white_space(text)) {
    while (!piece.empty() && is_wrapping(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && is_wrapping(piece.back())) piece.remove_suffix(1);
    const bool on_google =
        piece.find("google.com") != std::string_view::npos || piece.find("googleapis.com") != std::string_view::npos;
    if (piece.starts_with("https://") && on_google) return std::string(piece);
  }
  return std::nullopt;
}

}  // namespace tessellar::welcome
