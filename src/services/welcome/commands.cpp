/*
 * Exposes the toolchain setup and the Google sign-in as commands whose answers are encoded to
 * JSON. Installation, self-check and sign-in calls are handed to the blocking pool and their
 * results awaited. The readiness check and the download cancel run on the calling thread instead,
 * so the cancel needs no free worker while an installation occupies one.
 */
#include "services/welcome/commands.hpp"

#include <filesystem>

#include "executor/events.hpp"
#include "services/welcome/download_stop.hpp"
#include "services/welcome/progress_event.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "support/worker_pool.hpp"
#include "toolchain/toolchain_paths.hpp"

TESSELLAR_JSON_RECORD(tessellar::welcome::WelcomeEnvInitResult, field("isEnvExists", &R::is_env_exists),
                      field("alreadyInstalled", &R::already_installed), field("progress", &R::progress),
                      field("message", &R::message), field("dataDir", &R::data_dir),
                      field("gcloudPath", &R::gcloud_path), field("pythonPath", &R::python_path));

TESSELLAR_JSON_RECORD(tessellar::welcome::WelcomeGcloudLoginStatus, field("loggedIn", &R::logged_in),
                      field("message", &R::message));

TESSELLAR_JSON_RECORD(tessellar::welcome::WelcomeGcloudLoginStart, field("authUrl", &R::auth_url));

namespace tessellar::welcome {

error::Result<WelcomeEnvInitResult> check_welcome_environment() {
  const std::filesystem::path data_dir = toolchain::tessellar_data_dir();
  // Only success or failure is kept: the reason for a failed verification is dropped, and both
  // flags and the progress (1.0 or 0.0) follow from this one value.
  const bool ready = verify_environment(data_dir, support::timings().gcloud_version_check_limit).has_value();
  return WelcomeEnvInitResult{
      .is_env_exists = ready,
      .already_installed = ready,
      .progress = ready ? 1.0 : 0.0,
      .message = ready ? "本地研究环境已就绪" : "尚未安装本地研究环境",
      .data_dir = support::path_text(data_dir),
      .gcloud_path = std::nullopt,
      .python_path = std::nullopt,
  };
}

error::Result<WelcomeEnvInitResult> ensure_welcome_environment_cmd(const shell::AppHandle& app) {
  // The emitter is made before the job starts and captured by value, so the job itself does not
  // touch app.
  return support::run_blocking_job("环境安装任务异常终止", [emit = executor::app_event_emitter(app)] {
    return ensure_welcome_environment(progress_event_callback(emit), download_event_callback(emit));
  });
}

// Answers success whether or not a download was running; the effect shows in the result of
// ensure_welcome_environment_cmd.
error::Result<void> cancel_welcome_environment_download_cmd() {
  stop_toolchain_download();
  return {};
}

error::Result<void> verify_welcome_environment_cmd() {
  return support::run_blocking_job("环境自检任务异常终止", verify_environment_for_login);
}

error::Result<WelcomeGcloudLoginStatus> check_welcome_gcloud_login() {
  return support::run_blocking_job("检查 Google 登录状态异常终止", check_gcloud_login_status);
}

error::Result<void> cancel_welcome_gcloud_login() {
  return support::run_blocking_job("取消 Google 登录任务异常终止", cancel_gcloud_adc_login);
}

error::Result<WelcomeGcloudLoginStart> start_welcome_gcloud_login(const shell::AppHandle& app) {
  // Capturing app by reference holds because this call waits for the job's result before
  // returning.
  return support::run_blocking_job("Google 登录任务异常终止", [&app] { return start_gcloud_adc_login(app); });
}

}  // namespace tessellar::welcome
