#pragma once

// The Cloud Billing accounts the signed-in identity can see, for choosing who pays for a new
// project. A fresh list is served from the billing list cache for a short while.

#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "support/http_client.hpp"
#include "support/json_codec.hpp"

namespace tessellar::gee {

struct DetectBillingAccountsPayload {
  std::string account;
};

struct GeeBillingAccountSummary {
  std::string billing_account_id;
  std::string name;
  std::optional<std::string> display_name;
  std::optional<bool> open;
  std::optional<std::string> currency_code;
  std::optional<std::string> parent;
  std::optional<std::string> master_billing_account;
  bool is_subaccount = false;
};

struct GeeBillingAccountsDetectResult {
  std::string account;
  std::vector<GeeBillingAccountSummary> billing_accounts;
};

// Refuses an invalid account and an account other than the credentials' identity, then answers
// from the cache or lists Cloud Billing page by page (and caches the list).
error::Result<GeeBillingAccountsDetectResult> detect_billing_accounts(const std::string& account);

// Every page of the Cloud Billing account list, at most 50.
error::Result<std::vector<GeeBillingAccountSummary>> list_billing_accounts_via_http(support::HttpClient& client,
                                                                                    const std::string& access_token);

// A page's array of Cloud Billing account objects, or a stored array of summaries, as
// summaries; anything else gives none.
std::vector<GeeBillingAccountSummary> parse_billing_accounts_array(const support::Json& value);

}  // namespace tessellar::gee

TESSELLAR_JSON_CODEC(tessellar::gee::DetectBillingAccountsPayload);
TESSELLAR_JSON_CODEC(tessellar::gee::GeeBillingAccountSummary);
TESSELLAR_JSON_CODEC(tessellar::gee::GeeBillingAccountsDetectResult);
