#pragma once

// The one road to the Cloud Billing API: requests leave the process at least the billing
// spacing apart whoever sends them, and HTTP 429 is retried up to four times. Beside it a
// one-entry cache of the billing-account list, kept 45 seconds per account.

#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "services/dashboard/gee/google/google_json_sender.hpp"
#include "support/http_client.hpp"
#include "support/json_text.hpp"

namespace tessellar::gee {

// Sends one billing request (bearer token, JSON content type, the trimmed quota project as
// "x-goog-user-project" when it is not blank) through the gate. Every status but 429 goes back
// to the caller; the fifth 429 of a call and a request without an answer fail.
error::Result<GoogleJsonReply> send_billing_json(support::HttpClient& client, support::HttpMethod method,
                                                 const std::string& url, const std::string& access_token,
                                                 const std::optional<support::Json>& body,
                                                 const std::optional<std::string>& quota_project);

// The seconds a 429 message asks to wait ("retry in 30s"), 1 to 120, or none.
std::optional<std::uint64_t> retry_hint_seconds(const support::Json& body);

// The cached list of the account (trimmed, ASCII case ignored) while it is at most 45 s old.
std::optional<support::Json> get_cached_billing_accounts_json(std::string_view account);

// Replaces the one entry, whatever account it held.
void set_cached_billing_accounts_json(std::string_view account, support::Json value);

void invalidate_billing_list_cache();

}  // namespace tessellar::gee
