/*
 * Builds the client first, so a client failure returns before a token is requested; the first
 * error is passed on, and only a complete pair becomes a session.
 */
#include "services/dashboard/gee/google/google_session.hpp"

namespace tessellar::gee {

error::Result<GoogleSession> open_google_session(const AdcCredentials& credentials, std::chrono::milliseconds timeout) {
  auto client = http_client_with_timeout(timeout);
  if (!client) return error::fail(std::move(client.error()));
  auto token = get_access_token_for_adc(credentials);
  if (!token) return error::fail(std::move(token.error()));
  return GoogleSession{std::move(*client), std::move(*token)};
}

}  // namespace tessellar::gee
