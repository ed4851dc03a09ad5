#pragma once

// Signing the private Google account out: the refresh token revoked at Google (best effort),
// the credential file removed, gcloud's own revocation (best effort, bounded), the access-token
// cache emptied and the settings' Google session cleared. The sign-out and the gcloud sign-in
// exclude each other.

#include <optional>
#include <string>

#include "config/global_config_state.hpp"
#include "error/app_error.hpp"
#include "services/welcome/sign_out_guard.hpp"
#include "support/json_codec.hpp"

namespace tessellar::gee {

struct GeeLogoutResult {
  // No credential file is left.
  bool success = false;
  std::optional<std::string> previous_account;
  // Google accepted the revocation.
  bool revoked_remote = false;
  // The credential file is gone and the settings session was emptied and saved.
  bool local_cleared = false;
  std::string message;
};

// The sign-out's guard lives with the sign-in, which checks it.
using welcome::begin_logout;
using welcome::is_gee_logout_in_progress;
using welcome::LogoutInProgress;

// The whole sign-out; refused while a sign-in or another sign-out runs. Signing out when nobody
// is signed in succeeds.
error::Result<GeeLogoutResult> logout_gee_account(config::GlobalConfigState& state);

// Empties the Google session fields of the settings (executable_path stays) and saves them.
error::Result<void> clear_settings_session(config::GlobalConfigState& state);

}  // namespace tessellar::gee

TESSELLAR_JSON_CODEC(tessellar::gee::GeeLogoutResult);
