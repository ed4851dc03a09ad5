#pragma once

// The base of every call to Google's REST services: the user credential file of the private
// gcloud configuration, the access tokens refreshed from it (one process-wide cache), the HTTP
// client all Google requests use and the check that the file belongs to the requested account.
// The client id, client secret, refresh token and access tokens are never logged.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "support/http_client.hpp"

namespace tessellar::gee {

// The user credentials the command-line tool writes after an application-default sign-in.
struct AdcCredentials {
  std::optional<std::string> type;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> refresh_token;
  std::optional<std::string> account;
};

// {data directory}/gcloud-config/application_default_credentials.json
std::filesystem::path adc_credentials_path(const std::filesystem::path& data_dir);

// The credentials of the data directory; a missing file is an error asking to sign in first.
error::Result<AdcCredentials> load_adc_credentials(const std::filesystem::path& data_dir);

// The same, with a missing file (or anything there that is not a regular file) as none.
error::Result<std::optional<AdcCredentials>> load_adc_credentials_optional(const std::filesystem::path& data_dir);

// Reads and parses one credential file; only the kind "authorized_user" (or none) is accepted.
error::Result<AdcCredentials> parse_adc_file(const std::filesystem::path& file);

// A valid access token for the credentials: the cached one while it lives and was refreshed
// from the same refresh token, else a fresh one from the OAuth token endpoint. Concurrent
// callers wait for one running refresh.
error::Result<std::string> get_access_token_for_adc(const AdcCredentials& credentials);

// Empties the process-wide access-token cache, so the next Google call fetches a fresh token.
void invalidate_access_token();

// Google's largest answers (a page of 200 projects, 100 billing accounts) are far below it.
inline constexpr std::uint64_t kGoogleReplyByteLimit = 16 * 1024 * 1024;

// A client whose every request carries the user agent "Tessellar/0.1", ends after `timeout`
// and fails on a reply larger than kGoogleReplyByteLimit.
error::Result<support::HttpClient> http_client_with_timeout(std::chrono::nanoseconds timeout);

// Succeeds when the file names no usable account (with a warning) or names the requested one,
// ignoring ASCII case; the requested text is compared untrimmed.
error::Result<void> ensure_adc_matches_account(const AdcCredentials& credentials, std::string_view requested);

// Not empty, not "(unset)" and holding an '@'; callers trim first.
bool is_valid_google_account(std::string_view text);

}  // namespace tessellar::gee
