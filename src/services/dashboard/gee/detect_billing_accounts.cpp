/*
 * Answers which Cloud Billing accounts the signed-in Google identity can see. A request passes the
 * account check and the credential match, then takes the cached list or walks the Cloud Billing
 * pages over HTTP. Both routes go through one parser, which tells stored summaries from raw API
 * objects by the first element, so cached and fresh answers end in the same summary type. The
 * cache is written only after a complete listing, under the trimmed account that is also used to
 * read it.
 */
#include "services/dashboard/gee/detect_billing_accounts.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logs/logger.hpp"
#include "services/dashboard/gee/google/billing_client.hpp"
#include "services/dashboard/gee/google/google_auth.hpp"
#include "services/dashboard/gee/google/google_reply.hpp"
#include "support/endpoints.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "toolchain/toolchain_paths.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::gee::DetectBillingAccountsPayload, field("account", &R::account));

TESSELLAR_JSON_ARRAY_RECORD(tessellar::gee::GeeBillingAccountSummary, field("billingAccountId", &R::billing_account_id),
                            field("name", &R::name), field("displayName", &R::display_name), field("open", &R::open),
                            field("currencyCode", &R::currency_code), field("parent", &R::parent),
                            field("masterBillingAccount", &R::master_billing_account),
                            field("isSubaccount", &R::is_subaccount));

TESSELLAR_JSON_RECORD(tessellar::gee::GeeBillingAccountsDetectResult, field("account", &R::account),
                      field("billingAccounts", &R::billing_accounts));

namespace tessellar::gee {
namespace {

constexpr std::string_view kDetectBillingAccountsLog = "detect_billing_accounts";
constexpr int kBillingPageBudget = 50;
constexpr std::string_view kNamePrefix = "billingAccounts/";

// Returns none when no usable id is left, and the caller then drops the entry. The id is the
// resource name without its prefix: "billingAccounts/0A-1B" gives "0A-1B", a name without the
// prefix is taken whole, and "billingAccounts/" alone gives none.
std::optional<GeeBillingAccountSummary> from_cloud_billing(const support::Json& account) {
  auto name = trimmed_text(account, "name");
  if (!name) return std::nullopt;
  std::string_view id = *name;
  if (id.starts_with(kNamePrefix)) id.remove_prefix(kNamePrefix.size());
  id = support::trim_unicode(id);
  if (id.empty()) return std::nullopt;

  GeeBillingAccountSummary summary;
  // `id` is a view into `name`, so it has to be copied here before the next line moves the string
  // away.
  summary.billing_account_id = std::string(id);
  summary.name = std::move(*name);
  summary.display_name = trimmed_text(account, "displayName");
  // A missing or non-boolean value leaves `open` unset, which keeps "not told" apart from
  // "closed".
  if (const auto open = account.find("open"); open != account.end() && open->is_boolean()) {
    summary.open = open->get<bool>();
  }
  summary.currency_code = trimmed_text(account, "currencyCode");
  summary.parent = trimmed_text(account, "parent");
  summary.master_billing_account = trimmed_text(account, "masterBillingAccount");
  // Derived from the parent billing account being named, not read from a field of the API object.
  summary.is_subaccount = summary.master_billing_account.has_value();
  return summary;
}

std::vector<GeeBillingAccountSummary> from_stored(const support::Json& array) {
  std::vector<GeeBillingAccountSummary> summaries;
  for (const auto& element : array) {
    auto summary = support::from_json<GeeBillingAccountSummary>(element);
    // One unreadable element voids the whole stored list, so a partly damaged list is not shown as
    // if it were complete.
    if (!summary) return {};
    summaries.push_back(std::move(*summary));
  }
  return summaries;
}

// The key must stay the one that detect_billing_accounts looks up when it reads the cache.
support::Json cached_form(const std::vector<GeeBillingAccountSummary>& summaries) {
  support::Json cached = support::Json::object();
  cached["billingAccounts"] = support::to_json(summaries);
  return cached;
}

}  // namespace

std::vector<GeeBillingAccountSummary> parse_billing_accounts_array(const support::Json& value) {
  if (!value.is_array() || value.empty()) return {};
  // Only the first element decides the shape. Summaries carry "billingAccountId", the key they are
  // stored under, while raw API objects are identified by "name"; a list mixing both would be read
  // wholly in the first one's form.
  if (value.front().is_object() && value.front().contains("billingAccountId")) return from_stored(value);
  std::vector<GeeBillingAccountSummary> summaries;
  for (const auto& element : value) {
    if (!element.is_object()) continue;
    if (auto summary = from_cloud_billing(element)) summaries.push_back(std::move(*summary));
  }
  return summaries;
}

error::Result<std::vector<GeeBillingAccountSummary>> list_billing_accounts_via_http(support::HttpClient& client,
                                                                                    const std::string& access_token) {
  std::vector<GeeBillingAccountSummary> summaries;
  std::optional<std::string> page_token;
  // The loop has no end condition of its own. It ends when a page names no next page, on an error,
  // or at the page budget.
  for (int page = 1;; ++page) {
    support::HttpPairs query{{"pageSize", "100"}};
    if (page_token) query.emplace_back("pageToken", *page_token);
    auto url = support::url_with_query(support::endpoints().cloud_billing + "/v1/billingAccounts", query);
    if (!url) return error::fail(error::AppError::gcloud(fmt::format("请求 Cloud Billing 地址无效: {}", url.error())));
    auto reply = send_billing_json(client, support::HttpMethod::Get, *url, access_token, std::nullopt, std::nullopt);
    if (!reply) return error::fail(std::move(reply.error()));
    if (!is_success_status(reply->status)) {
      return error::fail(error::AppError::gcloud(
          fmt::format("Cloud Billing 请求失败 (HTTP {}): {}", support::status_text(reply->status),
                      google_error_message(reply->body).value_or("unknown error"))));
    }
    // A page without the key adds nothing but may still name a next page, so the walk goes on.
    if (const auto accounts = reply->body.find("billingAccounts"); accounts != reply->body.end()) {
      auto listed = parse_billing_accounts_array(*accounts);
      summaries.insert(summaries.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    }
    page_token = trimmed_text(reply->body, "nextPageToken");
    if (!page_token) return summaries;
    // Checked after the token, so a listing that ends exactly on page 50 succeeds. If page 50
    // still names another, the accounts read so far are discarded and the call fails.
    if (page == kBillingPageBudget) {
      return error::fail(error::AppError::gcloud("结算账号分页过多（>50 页），已中止以防异常循环"));
    }
  }
}

error::Result<GeeBillingAccountsDetectResult> detect_billing_accounts(const std::string& account) {
  const std::string trimmed(support::trim_unicode(account));
  if (!is_valid_google_account(trimmed)) {
    return error::fail(error::AppError::gcloud(fmt::format("无效的谷歌账号: {}", account)));
  }
  // Credentials are loaded and matched before the cache is looked at, so a cached list is not
  // handed out for an account other than the one signed in.
  auto credentials = load_adc_credentials(toolchain::tessellar_data_dir());
  if (!credentials) return error::fail(std::move(credentials.error()));
  if (auto matched = ensure_adc_matches_account(*credentials, trimmed); !matched) {
    return error::fail(std::move(matched.error()));
  }

  if (auto cached = get_cached_billing_accounts_json(trimmed)) {
    const auto stored = cached->find("billingAccounts");
    // A cached object without the list, or with an empty one, still counts as a hit and gives no
    // accounts; no request is made.
    auto summaries =
        stored != cached->end() ? parse_billing_accounts_array(*stored) : std::vector<GeeBillingAccountSummary>{};
    logs::info(kDetectBillingAccountsLog, "结算账号探测命中缓存 account={} count={}", trimmed, summaries.size());
    return GeeBillingAccountsDetectResult{trimmed, std::move(summaries)};
  }

  auto client = http_client_with_timeout(support::timings().google_request_timeout);
  if (!client) return error::fail(std::move(client.error()));
  auto token = get_access_token_for_adc(*credentials);
  if (!token) return error::fail(std::move(token.error()));
  auto summaries = list_billing_accounts_via_http(*client, *token);
  if (!summaries) return error::fail(std::move(summaries.error()));
  // Reached only when each page was read, so a failed or cut-off listing leaves nothing in the
  // cache.
  set_cached_billing_accounts_json(trimmed, cached_form(*summaries));
  logs::info(kDetectBillingAccountsLog, "结算账号探测完成 account={} count={}", trimmed, summaries->size());
  return GeeBillingAccountsDetectResult{trimmed, std::move(*summaries)};
}

}  // namespace tessellar::gee
