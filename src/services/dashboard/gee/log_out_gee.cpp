/*
 * Signs the account out in a fixed order: the sign-in check and the guard come first, then the
 * credentials and the previous account are read, revocation is tried over HTTP and after a failure
 * through gcloud, and last the file, the token cache and the settings are cleared. Revocation
 * failures are only logged and show as a flag in the result, while a failed file removal or
 * settings save ends the sign-out with an error. The previous account has to be read early because
 * the settings it may come from are emptied later.
 */
#include "services/dashboard/gee/log_out_gee.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "services/dashboard/gee/detect_gee_account.hpp"
#include "services/dashboard/gee/google/google_auth.hpp"
#include "services/dashboard/gee/google/google_reply.hpp"
#include "services/welcome/gcloud_login.hpp"
#include "support/captured_run.hpp"
#include "support/endpoints.hpp"
#include "support/json_record.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "toolchain/toolchain_paths.hpp"

TESSELLAR_JSON_RECORD(tessellar::gee::GeeLogoutResult, field("success", &R::success),
                      field("previousAccount", &R::previous_account), field("revokedRemote", &R::revoked_remote),
                      field("localCleared", &R::local_cleared), field("message", &R::message));

namespace tessellar::gee {
namespace {

namespace fs = std::filesystem;
using error::AppError;

constexpr std::string_view kLogOutGeeLog = "tessellar_lib::services::dashboard::gee::log_out_gee";

// Looks at the entry itself without following a symbolic link, so a dangling link still counts as
// present. A status error counts as nothing there.
bool something_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The credential file's account wins; a missing or blank one falls through to the settings, and
// nullopt means that both were blank.
std::optional<std::string> previous_account(const std::optional<AdcCredentials>& credentials,
                                            const config::GlobalConfigState& state) {
  if (credentials) {
    if (auto account = support::non_blank_trimmed(credentials->account.value_or(""))) return account;
  }
  return support::non_blank_trimmed(state.snapshot().gcloud.active_account);
}

// Asks Google to revoke the refresh token; answers whether it did (a 400 means the token was
// no longer valid, which counts as revoked).
bool revoke_remote(const std::string& refresh_token) {
  auto client = http_client_with_timeout(support::timings().google_request_timeout);
  if (!client) {
    logs::warn(kLogOutGeeLog, "创建 HTTP 客户端失败，跳过 revoke: {}", error::display_text(client.error()));
    return false;
  }
  support::HttpRequest request;
  request.method = support::HttpMethod::Post;
  request.url = support::endpoints().google_oauth + "/revoke";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // Form encoding keeps characters such as '+' or '&' in the token from being read as form syntax.
  request.body = support::form_urlencoded({{"token", refresh_token}});
  request.timeout = support::timings().google_revoke_timeout;
  auto response = client->send(request);
  if (!response) {
    logs::warn(kLogOutGeeLog, "远端 revoke 网络失败（继续本地清理）: {}", response.error());
    return false;
  }
  // A 200 or a 400 answers true; a 401 or 503 answers false, which sends the caller on to gcloud.
  if (is_success_status(response->status) || response->status == 400) {
    logs::info(kLogOutGeeLog, "远端 refresh_token revoke 完成 status={}", support::status_text(response->status));
    return true;
  }
  logs::warn(kLogOutGeeLog, "远端 revoke 非成功状态: {}", support::status_text(response->status));
  return false;
}

error::Result<void> remove_credentials_file(const fs::path& path) {
  // An absent file is a success, because the gcloud revocation may have deleted it already.
  if (!something_at(path)) return {};
  if (::unlink(path.c_str()) != 0) {
    // errno is read straight after unlink, before another library call can overwrite it.
    const std::error_code ec(errno, std::system_category());
    return error::fail(
        AppError::gcloud(fmt::format("删除 ADC 凭证失败 ({}): {}", support::path_text(path), ec.message())));
  }
  logs::info(kLogOutGeeLog, "已删除 ADC: {}", support::path_text(path));
  return {};
}

// gcloud's own revocation of the application-default credential, a second try through the
// tool's network settings (its proxy) where the application's own one failed; it deletes the
// file as well. Waited for no longer than the limit: the guard refuses every sign-in meanwhile.
void revoke_in_gcloud(const fs::path& data_dir) {
  auto command = toolchain::prepare_gcloud_command(data_dir);
  if (!command) {
    logs::warn(kLogOutGeeLog, "准备 gcloud 失败，跳过 application-default revoke: {}",
               error::display_text(command.error()));
    return;
  }
  command->args = {"auth", "application-default", "revoke", "--quiet"};
  const auto limit = support::timings().gcloud_revoke_limit;
  auto run = support::run_captured(std::move(*command), limit);
  // A timed-out run is tested before its exit status, so a process ended at the limit is logged as
  // a time-out and not as a failed command. None of the branches reaches the caller.
  if (!run) {
    logs::warn(kLogOutGeeLog, "执行 gcloud auth application-default revoke 失败（可忽略）: {}", run.error().detail);
  } else if (run->timed_out) {
    logs::warn(kLogOutGeeLog, "gcloud auth application-default revoke 超过 {} 毫秒未结束，已终止（可忽略）",
               limit.count());
  } else if (run->exit_status != 0) {
    logs::warn(kLogOutGeeLog, "gcloud auth application-default revoke 未完全成功（可忽略）: {}",
               toolchain::normalize_output(run->standard_error));
  } else {
    logs::info(kLogOutGeeLog, "私有 gcloud auth application-default revoke 成功");
  }
}

// Looks at the disk once more instead of relying on the removal step: if something is at the path,
// success and local_cleared are both false, while the revocation flag keeps its value.
GeeLogoutResult outcome(const fs::path& credentials_path, std::optional<std::string> previous, bool revoked) {
  if (something_at(credentials_path))
    return {false, std::move(previous), revoked, false, "退出未完成：本地 ADC 文件仍存在"};
  return {true, std::move(previous), revoked, true,
          revoked ? "已退出 Google 账号，并撤销远端令牌" : "已退出 Google 账号（本地凭证已清除）"};
}

}  // namespace

error::Result<void> clear_settings_session(config::GlobalConfigState& state) {
  auto saved = state.mutate_and_persist([](config::AppSettings& settings) {
    // Everything a signed-out detection empties, and the project chosen under the old account.
    apply_detect_result_to_gcloud(settings.gcloud, GeeAccountDetectResult{});
    settings.gcloud.current_project.clear();
  });
  if (!saved) return error::fail(std::move(saved.error()));
  logs::info(kLogOutGeeLog, "已清空 settings.gcloud 会话字段");
  return {};
}

error::Result<GeeLogoutResult> logout_gee_account(config::GlobalConfigState& state) {
  if (welcome::is_gcloud_login_in_progress()) return error::fail(AppError::gcloud("Google 登录进行中，请稍后再退出"));
  // The guard lives until the function returns, so it covers the network calls as well as the
  // clearing.
  auto guard = begin_logout();
  if (!guard) return error::fail(std::move(guard.error()));

  const fs::path data_dir = toolchain::tessellar_data_dir();
  const fs::path credentials_path = adc_credentials_path(data_dir);
  // An unreadable file counts as none: it is still removed below.
  auto loaded = load_adc_credentials_optional(data_dir);
  const std::optional<AdcCredentials> credentials = loaded ? std::move(*loaded) : std::nullopt;
  auto previous = previous_account(credentials, state);

  // Both tests are needed: an unreadable file gives no credentials but is still on disk, so it
  // takes the path below, where it is deleted without any revocation.
  if (!credentials && !something_at(credentials_path)) {
    invalidate_access_token();
    if (auto cleared = clear_settings_session(state); !cleared) return error::fail(std::move(cleared.error()));
    return GeeLogoutResult{true, std::move(previous), false, true, "当前未登录 Google 账号"};
  }

  bool revoked = false;
  if (credentials) {
    // A blank refresh token skips both revocations; the local sign-out goes on with revoked still
    // false.
    if (const auto token = support::non_blank_trimmed(credentials->refresh_token.value_or(""))) {
      revoked = revoke_remote(*token);
      // The credential is the application-default one: where it is revoked, gcloud has nothing
      // left to do; its `auth revoke --all` revokes only accounts this sign-in never makes.
      if (!revoked) revoke_in_gcloud(data_dir);
    }
  }
  // Comes before the settings are cleared, so a failed removal returns with the settings' session
  // still matching the file left on disk.
  if (auto removed = remove_credentials_file(credentials_path); !removed)
    return error::fail(std::move(removed.error()));
  invalidate_access_token();
  if (auto cleared = clear_settings_session(state); !cleared) return error::fail(std::move(cleared.error()));
  return outcome(credentials_path, std::move(previous), revoked);
}

}  // namespace tessellar::gee
