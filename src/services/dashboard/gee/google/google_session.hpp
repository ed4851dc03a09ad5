#pragma once

// The HTTP client and access token with which the project features call Google.

#include <chrono>
#include <string>

#include "error/app_error.hpp"
#include "services/dashboard/gee/google/google_auth.hpp"
#include "support/http_client.hpp"

namespace tessellar::gee {

struct GoogleSession {
  support::HttpClient client;
  std::string access_token;
};

// A client whose every whole request ends after the time-out, and a token for the credentials.
error::Result<GoogleSession> open_google_session(const AdcCredentials& credentials, std::chrono::milliseconds timeout);

}  // namespace tessellar::gee
