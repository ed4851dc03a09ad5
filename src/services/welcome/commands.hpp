#pragma once

#include "error/app_error.hpp"
#include "services/welcome/gcloud_login.hpp"
#include "services/welcome/init.hpp"
#include "support/json_codec.hpp"

namespace tessellar::shell {
class AppHandle;
}

namespace tessellar::welcome {

// Whether the private toolchain is ready; installs nothing and never fails. It waits for
// `gcloud --version`, so it runs off the UI thread; a gcloud that hangs is ended after the
// self-check's time limit and reported not ready.
error::Result<WelcomeEnvInitResult> check_welcome_environment();

// Installs the toolchain where needed on the blocking pool, sending "welcome-env-progress" and,
// while a download runs, "welcome-env-download".
error::Result<WelcomeEnvInitResult> ensure_welcome_environment_cmd(const shell::AppHandle& app);

// The user's Cancel of the toolchain download under way: it ends, its partial file removed, and
// the installation fails with the reason.
error::Result<void> cancel_welcome_environment_download_cmd();

// The self-check before a sign-in, on the blocking pool.
error::Result<void> verify_welcome_environment_cmd();

// Whether the application-default credentials are signed in, on the blocking pool.
error::Result<WelcomeGcloudLoginStatus> check_welcome_gcloud_login();

// Starts the browser sign-in on the blocking pool and answers its address.
error::Result<WelcomeGcloudLoginStart> start_welcome_gcloud_login(const shell::AppHandle& app);

// Ends the running browser sign-in; its end is announced as cancelled.
error::Result<void> cancel_welcome_gcloud_login();

}  // namespace tessellar::welcome

// The bridge encodings of the welcome commands' answers (camelCase keys, in declared order).
TESSELLAR_JSON_CODEC(tessellar::welcome::WelcomeEnvInitResult);
TESSELLAR_JSON_CODEC(tessellar::welcome::WelcomeGcloudLoginStatus);
TESSELLAR_JSON_CODEC(tessellar::welcome::WelcomeGcloudLoginStart);
