#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "executor/events.hpp"

namespace tessellar::shell {
class AppHandle;
}

namespace tessellar::welcome {

// The browser authorisation address of a started sign-in.
struct WelcomeGcloudLoginStart {
  std::string auth_url;
};

// Whether the application-default credentials work, with a sentence for the user.
struct WelcomeGcloudLoginStatus {
  bool logged_in = false;
  std::string message;
};

inline constexpr std::string_view kGcloudAuthFinishedEvent = "welcome-gcloud-auth-finished";

// Starts `gcloud auth application-default login` with the private configuration and answers
// as soon as the tool has printed its authorisation address, which the page opens; the tool
// keeps running until the browser sign-in ends (or its time limit passes, or the application
// quits), and "welcome-gcloud-auth-finished" then tells every window the outcome. A tool that
// cannot use a browser is ended and the start fails saying so. Refused while a Google sign-out
// or another sign-in runs. Blocks: call it from the blocking pool.
error::Result<WelcomeGcloudLoginStart> start_gcloud_adc_login(const shell::AppHandle& app);

// start_gcloud_adc_login with the finishing event handed to `emit`.
error::Result<WelcomeGcloudLoginStart> start_gcloud_adc_login_with_emit(executor::EventEmitter emit);

// Ends the running sign-in's tool, frees its guard and its listening port and announces the
// end as cancelled; nothing to do when no sign-in runs. Blocks for the tool's end.
error::Result<void> cancel_gcloud_adc_login();

// Asks the private gcloud for an access token; a missing sign-in is an answer, not an error.
error::Result<WelcomeGcloudLoginStatus> check_gcloud_login_status();

// Whether a sign-in runs now, from its checks passing until its finishing event.
bool is_gcloud_login_in_progress();

// Makes `action` run after every successful sign-in. The Earth Engine client installs the
// dropping of its cached access token (gee/google/google_auth.cpp), which the sign-in does not know.
void set_after_sign_in(void (*action)());

// The toolchain self-check before a sign-in, logged under "welcome_gcloud".
error::Result<void> verify_environment_for_login();

// What gcloud's output says went wrong, for the user: its last "ERROR:" line, which leaves out
// the advice to run a command in a terminal that follows it, else the output without its
// "WARNING:" lines (the metadata-server probe), trimmed.
std::string gcloud_complaint(std::string_view output);

// The first https address in the text on one of Google's sign-in domains, with surrounding
// quotes, parentheses and commas removed.
std::optional<std::string> extract_auth_url_from_text(std::string_view text);

}  // namespace tessellar::welcome
