#pragma once

#include <nlohmann/json_fwd.hpp>

#include "error/app_error.hpp"
#include "services/welcome/gcloud_login.hpp"
#include "services/welcome/init.hpp"

namespace tessellar::shell {
class AppHandle;
}

namespace tessellar::welcome {

// Whether the private toolchain is ready; installs nothing and never fails. Runs on the UI
// thread, so a gcloud that hangs is ended after the readiness time limit and reported not ready.
error::Result<WelcomeEnvInitResult> check_welcome_environment();

// Installs the toolchain where needed on the blocking pool, sending "welcome-env-progress".
error::Result<WelcomeEnvInitResult> ensure_welcome_environment_cmd(const shell::AppHandle& app);

// The self-check before a sign-in, on the blocking pool.
error::Result<void> verify_welcome_environment_cmd();

// Whether the application-default credentials are signed in, on the blocking pool.
error::Result<WelcomeGcloudLoginStatus> check_welcome_gcloud_login();

// Starts the browser sign-in on the blocking pool and answers its address.
error::Result<WelcomeGcloudLoginStart> start_welcome_gcloud_login(const shell::AppHandle& app);

}  // namespace tessellar::welcome

namespace tessellar::support {
template <class T>
struct JsonCodec;
}

// The bridge encodings of the welcome commands' answers (camelCase keys, in declared order).
template <>
struct tessellar::support::JsonCodec<tessellar::welcome::WelcomeEnvInitResult> {
  static nlohmann::ordered_json encode(const tessellar::welcome::WelcomeEnvInitResult& result);
};
template <>
struct tessellar::support::JsonCodec<tessellar::welcome::WelcomeGcloudLoginStatus> {
  static nlohmann::ordered_json encode(const tessellar::welcome::WelcomeGcloudLoginStatus& status);
};
template <>
struct tessellar::support::JsonCodec<tessellar::welcome::WelcomeGcloudLoginStart> {
  static nlohmann::ordered_json encode(const tessellar::welcome::WelcomeGcloudLoginStart& start);
};
