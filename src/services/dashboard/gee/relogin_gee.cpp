/*
 * Runs the sign-out and then the gcloud sign-in, in that order, and combines their results. A
 * failure of either call is returned as it is, and the sign-in is not started unless the sign-out
 * cleared the local state.
 */
#include "services/dashboard/gee/relogin_gee.hpp"

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "services/welcome/gcloud_login.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"

TESSELLAR_JSON_RECORD(tessellar::gee::GeeReloginStart, field("logout", &R::logout), field("authUrl", &R::auth_url));

namespace tessellar::gee {
namespace {

constexpr std::string_view kReloginGeeLog = "tessellar_lib::services::dashboard::gee::relogin_gee";

}  // namespace

error::Result<GeeReloginStart> start_gee_relogin(const shell::AppHandle& app, config::GlobalConfigState& state) {
  auto logout = logout_gee_account(state);
  if (!logout) return error::fail(std::move(logout.error()));
  // The sign-out can succeed as a call and still report local state left behind, so this flag
  // needs its own test.
  if (!logout->local_cleared) {
    return error::fail(error::AppError::gcloud(fmt::format("重新登录前退出失败: {}", logout->message)));
  }
  auto sign_in = welcome::start_gcloud_adc_login(app);
  if (!sign_in) return error::fail(std::move(sign_in.error()));
  logs::info(kReloginGeeLog, "已完成清场并启动重新登录 previous={}", support::debug_optional(logout->previous_account));
  return GeeReloginStart{std::move(*logout), std::move(sign_in->auth_url)};
}

}  // namespace tessellar::gee
