#pragma once

// The Cloud Billing accounts the signed-in identity can see, for choosing who pays for a new
// project. A fresh list is served from the billing list cache for a short while.

#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "support/http_client.hpp"
#include "support/json_record.hpp"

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

template <>
struct tessellar::support::JsonRecord<tessellar::gee::DetectBillingAccountsPayload> {
  using R = tessellar::gee::DetectBillingAccountsPayload;
  static constexpr std::string_view name = "DetectBillingAccountsPayload";
  static constexpr bool accepts_array = true;
  static constexpr auto fields = std::tuple{field("account", &R::account)};
};

template <>
struct tessellar::support::JsonRecord<tessellar::gee::GeeBillingAccountSummary> {
  using R = tessellar::gee::GeeBillingAccountSummary;
  static constexpr std::string_view name = "GeeBillingAccountSummary";
  static constexpr bool accepts_array = true;
  static constexpr auto fields = std::tuple{
      field("billingAccountId", &R::billing_account_id),
      field("name", &R::name),
      field("displayName", &R::display_name),
      field("open", &R::open),
      field("currencyCode", &R::currency_code),
      field("parent", &R::parent),
      field("masterBillingAccount", &R::master_billing_account),
      field("isSubaccount", &R::is_subaccount),
  };
};

template <>
struct tessellar::support::JsonRecord<tessellar::gee::GeeBillingAccountsDetectResult> {
  using R = tessellar::gee::GeeBillingAccountsDetectResult;
  static constexpr std::string_view name = "GeeBillingAccountsDetectResult";
  static constexpr auto fields = std::tuple{
      field("account", &R::account),
      field("billingAccounts", &R::billing_accounts),
  };
};
