#include "services/welcome/commands.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "executor/events.hpp"
#include "services/welcome/progress_event.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "support/worker_pool.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::welcome {

error::Result<WelcomeEnvInitResult> check_welcome_environment() {
  const std::filesystem::path data_dir = toolchain::tessellar_data_dir();
  const bool ready = verify_environment(data_dir, support::timings().readiness_version_check_limit).has_value();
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
  return support::run_blocking_job("环境安装任务异常终止", [emit = executor::app_event_emitter(app)] {
    return ensure_welcome_environment(progress_event_callback(emit));
  });
}

error::Result<void> verify_welcome_environment_cmd() {
  return support::run_blocking_job("环境自检任务异常终止", verify_environment_for_login);
}

error::Result<WelcomeGcloudLoginStatus> check_welcome_gcloud_login() {
  return support::run_blocking_job("检查 Google 登录状态异常终止", check_gcloud_login_status);
}

error::Result<WelcomeGcloudLoginStart> start_welcome_gcloud_login(const shell::AppHandle& app) {
  return support::run_blocking_job("Google 登录任务异常终止", [&app] { return start_gcloud_adc_login(app); });
}

}  // namespace tessellar::welcome

namespace tessellar::support {

using nlohmann::ordered_json;

ordered_json JsonCodec<welcome::WelcomeEnvInitResult>::encode(const welcome::WelcomeEnvInitResult& result) {
  const auto optional_text = [](const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
  };
  ordered_json out = ordered_json::object();
  out["isEnvExists"] = result.is_env_exists;
  out["alreadyInstalled"] = result.already_installed;
  out["progress"] = result.progress;
  out["message"] = result.message;
  out["dataDir"] = result.data_dir;
  out["gcloudPath"] = optional_text(result.gcloud_path);
  out["pythonPath"] = optional_text(result.python_path);
  return out;
}

ordered_json JsonCodec<welcome::WelcomeGcloudLoginStatus>::encode(const welcome::WelcomeGcloudLoginStatus& status) {
  ordered_json out = ordered_json::object();
  out["loggedIn"] = status.logged_in;
  out["message"] = status.message;
  return out;
}

ordered_json JsonCodec<welcome::WelcomeGcloudLoginStart>::encode(const welcome::WelcomeGcloudLoginStart& start) {
  ordered_json out = ordered_json::object();
  out["authUrl"] = start.auth_url;
  return out;
}

}  // namespace tessellar::support
