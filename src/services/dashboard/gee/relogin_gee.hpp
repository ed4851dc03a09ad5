#pragma once

// Switching the Google account: a complete sign-out, then the gcloud application-default
// sign-in, whose end "welcome-gcloud-auth-finished" announces.

#include <string>

#include "config/global_config_state.hpp"
#include "error/app_error.hpp"
#include "services/dashboard/gee/log_out_gee.hpp"
#include "shell/app_handle.hpp"
#include "support/json_record.hpp"

namespace tessellar::gee {

struct GeeReloginStart {
  GeeLogoutResult logout;
  std::string auth_url;
};

// Signs out, refuses to go on when a credential file survived, and starts the sign-in; answers
// the sign-out's result and the browser address.
error::Result<GeeReloginStart> start_gee_relogin(const shell::AppHandle& app, config::GlobalConfigState& state);

}  // namespace tessellar::gee

template <>
struct tessellar::support::JsonRecord<tessellar::gee::GeeReloginStart> {
  using R = tessellar::gee::GeeReloginStart;
  static constexpr std::string_view name = "GeeReloginStart";
  static constexpr auto fields = std::tuple{
      field("logout", &R::logout),
      field("authUrl", &R::auth_url),
  };
};
