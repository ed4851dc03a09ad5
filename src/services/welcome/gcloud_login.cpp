#include "services/welcome/gcloud_login.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "services/dashboard/gee/google/google_auth.hpp"
#include "services/dashboard/gee/log_out_gee.hpp"
#include "services/welcome/init.hpp"
#include "support/captured_run.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "support/unique_fd.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::welcome {
namespace {

struct WelcomeGcloudAuthFinishedEvent {
  bool success = false;
  std::string message;
};

}  // namespace
}  // namespace tessellar::welcome

template <>
struct tessellar::support::JsonRecord<tessellar::welcome::WelcomeGcloudAuthFinishedEvent> {
  using T = tessellar::welcome::WelcomeGcloudAuthFinishedEvent;
  static constexpr std::string_view name = "WelcomeGcloudAuthFinishedEvent";
  static constexpr auto fields = std::tuple{
      field("success", &T::success),
      field("message", &T::message),
  };
};

namespace tessellar::welcome {
namespace {

using error::AppError;

constexpr std::string_view kGcloudLoginLog = "welcome_gcloud";
constexpr int kRecheckAttempts = 20;

struct LoginGuard {
  std::mutex mutex;
  bool running = false;
};

LoginGuard& login_guard() {
  static LoginGuard& guard = *new LoginGuard;
  return guard;
}

// Marks a sign-in as running; false when one already does.
bool claim_login_guard() {
  auto& guard = login_guard();
  const std::lock_guard lock(guard.mutex);
  if (guard.running) return false;
  guard.running = true;
  return true;
}

void reset_login_guard() {
  auto& guard = login_guard();
  const std::lock_guard lock(guard.mutex);
  guard.running = false;
}

using AddressAnswer = tl::expected<std::string, std::string>;

// The one message from the output reader to the start call, which may stop waiting first.
class AddressChannel {
 public:
  void send(AddressAnswer answer) {
    {
      const std::lock_guard lock(mutex_);
      if (answer_) return;
      answer_ = std::move(answer);
    }
    sent_.notify_all();
  }

  // The answer, or none when `limit` passed without one.
  std::optional<AddressAnswer> wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    sent_.wait_for(lock, limit, [this] { return answer_.has_value(); });
    return answer_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable sent_;
  std::optional<AddressAnswer> answer_;
};

// Reads gcloud's standard error line by line for the tool's whole life, so it never blocks on
// a full pipe, and sends the first authorisation address found. Stops at the end of the stream,
// a read error or a line that is not UTF-8.
void read_gcloud_output(support::UniqueFd stream, const std::shared_ptr<AddressChannel>& channel) {
  bool found = false;
  const auto take_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!support::is_valid_utf8(line)) return false;
    if (logs::enabled(logs::Level::Debug))
      logs::write(logs::Level::Debug, kGcloudLoginLog, fmt::format("gcloud: {}", line));
    if (!found) {
      if (auto address = extract_auth_url_from_text(line)) {
        found = true;
        channel->send(std::move(*address));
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
  if (!found) channel->send(tl::unexpected(std::string("未从 gcloud 输出中解析到 Google 授权链接")));
}

// Rechecks the credentials after the tool ended, as often as the browser may need to settle.
bool credentials_confirmed() {
  for (int attempt = 0; attempt < kRecheckAttempts; ++attempt) {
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

// Waits for the sign-in tool to end, at most the browser time limit (an abandoned browser page
// would otherwise hold the guard, and refuse sign-outs, for as long as the tool lives), decides
// the outcome, frees the guard and announces the end.
void finish_sign_in(pid_t pid, support::UniqueFd standard_output, const executor::EventEmitter& emit) {
  std::optional<std::string> unfinished;
  int exit_status = 0;
  if (const auto ended = support::wait_for_child_within(pid, support::timings().gcloud_login_browser_limit); !ended) {
    unfinished = fmt::format("等待 gcloud 登录结束失败: {}", ended.error().message());
  } else if (!*ended) {
    support::kill_and_reap(pid);
    unfinished = "浏览器授权未在时限内完成，已结束 gcloud 登录";
  } else {
    exit_status = support::exit_status_of(**ended);
  }

  const bool success = credentials_confirmed();
  std::string message;
  if (success) {
    message = "Google Application Default Credentials 登录成功";
  } else if (unfinished) {
    message = *unfinished;
  } else if (exit_status != 0) {
    message = "Google ADC 登录失败，退出码: " + support::optional_exit_status(exit_status);
  } else {
    message = "登录流程结束，但未检测到有效 ADC";
  }

  reset_login_guard();
  if (success) {
    gee::invalidate_access_token();
    logs::info(kGcloudLoginLog, message);
  } else {
    logs::error(kGcloudLoginLog, message);
  }
  try {
    emit(kGcloudAuthFinishedEvent, support::to_json(WelcomeGcloudAuthFinishedEvent{success, message}));
  } catch (const std::exception& e) {
    logs::warn(kGcloudLoginLog, "推送登录完成事件失败: {}", e.what());
  }
  standard_output.reset();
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

// Starts the tool and waits for its address; from here on the caller owns the guard only until
// this fails: once the waiter runs, the waiter frees it.
error::Result<WelcomeGcloudLoginStart> launch_sign_in(executor::EventEmitter emit) {
  auto command = toolchain::prepare_gcloud_command(toolchain::tessellar_data_dir());
  if (!command) return error::fail(command.error());
  command->args = {"auth", "application-default", "login"};
  command->stdout_mode = support::ChildStream::Pipe;
  command->stderr_mode = support::ChildStream::Pipe;
  auto child = support::spawn_child(*command);
  if (!child) return error::fail(AppError::gcloud("启动 gcloud ADC 登录失败: " + child.error().message()));

  auto channel = std::make_shared<AddressChannel>();
  if (auto reader = start_detached(read_gcloud_output, std::move(child->stderr_pipe), channel); !reader) {
    support::kill_and_reap(child->pid);
    return error::fail(reader.error());
  }
  const auto answer = channel->wait_for(support::timings().gcloud_auth_url_wait);
  if (!answer || !*answer) {
    support::kill_and_reap(child->pid);
    return error::fail(AppError::gcloud(answer ? answer->error() : "等待 gcloud 授权链接超时"));
  }

  logs::info(kGcloudLoginLog, "已解析 Google 授权链接，等待浏览器完成授权…");
  if (auto waiter = start_detached(finish_sign_in, child->pid, std::move(child->stdout_pipe), std::move(emit));
      !waiter) {
    support::kill_and_reap(child->pid);
    return error::fail(waiter.error());
  }
  return WelcomeGcloudLoginStart{**answer};
}

}  // namespace

error::Result<WelcomeGcloudLoginStart> start_gcloud_adc_login(const shell::AppHandle& app) {
  return start_gcloud_adc_login_with_emit(executor::app_event_emitter(app));
}

error::Result<WelcomeGcloudLoginStart> start_gcloud_adc_login_with_emit(executor::EventEmitter emit) {
  if (gee::is_gee_logout_in_progress()) return error::fail(AppError::gcloud("Google 退出进行中，请稍后再登录"));
  if (auto verified = verify_environment_for_login(); !verified) return error::fail(verified.error());
  if (!claim_login_guard()) return error::fail(AppError::gcloud("已有 Google 登录流程正在进行"));
  auto started = launch_sign_in(std::move(emit));
  if (!started) reset_login_guard();
  return started;
}

error::Result<WelcomeGcloudLoginStatus> check_gcloud_login_status() {
  auto command = toolchain::prepare_gcloud_command(toolchain::tessellar_data_dir());
  if (!command) return error::fail(command.error());
  command->args = {"auth", "application-default", "print-access-token", "--quiet"};
  const auto limit = support::timings().gcloud_status_check_limit;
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
  const std::string standard_error = toolchain::normalize_output(run->standard_error);
  const std::string& complaint = !standard_error.empty() ? standard_error : standard_output;
  return WelcomeGcloudLoginStatus{
      false, complaint.empty() ? std::string("尚未完成 Google ADC 登录") : "尚未完成 Google ADC 登录: " + complaint};
}

bool is_gcloud_login_in_progress() {
  auto& guard = login_guard();
  const std::lock_guard lock(guard.mutex);
  return guard.running;
}

error::Result<void> verify_environment_for_login() {
  logs::info(kGcloudLoginLog, "登录前环境自检…");
  if (auto verified =
          verify_environment(toolchain::tessellar_data_dir(), support::timings().readiness_version_check_limit);
      !verified) {
    return verified;
  }
  logs::info(kGcloudLoginLog, "环境自检通过");
  return {};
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
