#pragma once

// Switching the Google account: a complete sign-out, then the gcloud application-default
// sign-in, whose end "welcome-gcloud-auth-finished" announces.

#include <string>

#include "config/global_config_state.hpp"
#include "error/app_error.hpp"
#include "services/dashboard/gee/log_out_gee.hpp"
#include "shell/app_handle.hpp"
#include "support/json_codec.hpp"

namespace tessellar::gee {

struct GeeReloginStart {
  GeeLogoutResult logout;
  std::string auth_url;
};

// Signs out, refuses to go on when a credential file survived, and starts the sign-in; answers
// the sign-out's result and the browser address.
error::Result<GeeReloginStart> start_gee_relogin(const shell::AppHandle& app, config::GlobalConfigState& state);

}  // namespace tessellar::gee

TESSELLAR_JSON_CODEC(tessellar::gee::GeeReloginStart);
