/*
 * Runs the billing account listing against a fake Google endpoint and compares the exact JSON or
 * error text that comes out. The fixture shortens the request spacing, empties the list cache,
 * grants a token and writes credentials before a test starts. The tests on it then set an answer
 * for the listing path, call the detection, and look at the recorded requests, the cache or the
 * captured log. The last test needs none of this, because it only parses stored JSON.
 */
#include "services/dashboard/gee/detect_billing_accounts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "services/dashboard/gee/google/billing_client.hpp"
#include "support/json_record.hpp"
#include "support/timings.hpp"

namespace tessellar::gee {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedAnswer;

constexpr const char* kBillingAccounts = "/v1/billingAccounts";

class BillingAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    support::Timings fast;
    fast.billing_request_spacing = 1ms;
    support::override_timings(fast);
    // The list cache outlives the fixture object. A listing left by an earlier test would be
    // served without a request, and the request counts below would no longer hold.
    invalidate_billing_list_cache();
    google.grant_token();
    testing::write_credentials();
  }
  void TearDown() override {
    // The override is not owned by the fixture, so without this call later tests would run with
    // the shortened spacing.
    support::override_timings({});
    testing::expect_no_secret_logged(log);
  }

  // Folds both outcomes into one string, so a single comparison covers the whole JSON record or
  // the failure's detail.
  std::string listed(const std::string& account) {
    auto result = detect_billing_accounts(account);
    return result ? support::to_json(*result).dump() : "error: " + result.error().detail;
  }

  testing::CapturedLog log;
  testing::FakeGoogle google;
};

// Five entries, of which three are listed: "billingAccounts/" has no id after the prefix and the
// last entry has no name. The second counts as a subaccount because it names a master account. The
// third has no prefix, so its name is its id, and its "open" is a string and comes out as null.
const char* kThreeAccounts = R"({"billingAccounts":[
  {"name":" billingAccounts/0A-1 ","displayName":" Lab ","open":true,"currencyCode":"USD"},
  {"name":"billingAccounts/0B-2","open":false,"parent":"organizations/9","masterBillingAccount":"billingAccounts/0A-1"},
  {"name":"0C-3","open":"true","displayName":"  "},
  {"name":"billingAccounts/"},
  {"displayName":"no name"}
]})";

TEST_F(BillingAccounts, OnePageIsListedCachedAndServedAgainWithoutARequest) {
  google.answer(kBillingAccounts, {200, kThreeAccounts});
  const std::string expected =
      R"({"account":"me@example.com","billingAccounts":[)"
      R"({"billingAccountId":"0A-1","name":"billingAccounts/0A-1","displayName":"Lab","open":true,"currencyCode":"USD","parent":null,"masterBillingAccount":null,"isSubaccount":false},)"
      R"({"billingAccountId":"0B-2","name":"billingAccounts/0B-2","displayName":null,"open":false,"currencyCode":null,"parent":"organizations/9","masterBillingAccount":"billingAccounts/0A-1","isSubaccount":true},)"
      R"({"billingAccountId":"0C-3","name":"0C-3","displayName":null,"open":null,"currencyCode":null,"parent":null,"masterBillingAccount":null,"isSubaccount":false}]})";
  EXPECT_EQ(listed("  me@example.com "), expected);
  const auto sent = google.requests(kBillingAccounts);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query_value("pageSize"), "100");
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + testing::kAccessToken);

  const auto cached = get_cached_billing_accounts_json("me@example.com");
  ASSERT_TRUE(cached.has_value());
  const auto accounts = support::Json::parse(expected).at("billingAccounts");
  EXPECT_EQ(*cached, (support::Json{{"billingAccounts", accounts}}));
  // The same account in other letter case still hits the cache, while the result repeats the
  // spelling of this call. The cached JSON itself holds only the list, without an account.
  EXPECT_EQ(listed("ME@example.com"), R"({"account":"ME@example.com","billingAccounts":)" + accounts.dump() + "}");
  EXPECT_EQ(google.count(kBillingAccounts), 1u);
  EXPECT_TRUE(log.contains(logs::Level::Info, "detect_billing_accounts",
                           "结算账号探测命中缓存 account=ME@example.com count=3"));
}

TEST_F(BillingAccounts, InvalidAccountsAreRefusedBeforeTheCredentialsAreRead) {
  // With the credentials file gone, reading it first could not lead to the account message
  // expected below, which quotes the account untrimmed.
  std::filesystem::remove(adc_credentials_path(testing::gee_data_dir()));
  for (const std::string account : {"", " (unset) ", "nobody"}) {
    EXPECT_EQ(listed(account), "error: 无效的谷歌账号: " + account);
  }
  EXPECT_TRUE(google.all_requests().empty());
}

TEST_F(BillingAccounts, AnotherSignedInIdentityFailsEvenWhileTheCacheHoldsTheList) {
  google.answer(kBillingAccounts, {200, kThreeAccounts});
  ASSERT_FALSE(listed("me@example.com").starts_with("error"));
  // Changes the signed-in identity after a successful listing, so the error shows that the
  // identities are compared before a cached list is handed out.
  testing::write_credentials(testing::credentials("someone@else.org"));
  EXPECT_EQ(listed("me@example.com"),
            "error: 请求账号 me@example.com 与当前 ADC 登录账号 someone@else.org 不一致，请先切换或重新登录");
}

TEST_F(BillingAccounts, PagesFollowTheTrimmedTokenUntilABlankOne) {
  google.script(kBillingAccounts,
                {{200, R"({"billingAccounts":[{"name":"billingAccounts/1"}],"nextPageToken":" p2 "})"},
                 {200, R"({"billingAccounts":[{"name":"billingAccounts/2"}],"nextPageToken":"   "})"}});
  auto result = detect_billing_accounts("me@example.com");
  ASSERT_TRUE(result.has_value()) << result.error().detail;
  ASSERT_EQ(result->billing_accounts.size(), 2u);
  const auto sent = google.requests(kBillingAccounts);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].query_value("pageToken"), "p2");
  EXPECT_EQ(sent[1].query_value("pageSize"), "100");
}

TEST_F(BillingAccounts, FiftyPagesThatOfferMoreFailAndCacheNothing) {
  // Each request gets this same answer, which offers another page, so only the page limit can end
  // the loop.
  google.answer(kBillingAccounts,
                {200, R"({"billingAccounts":[{"name":"billingAccounts/1"}],"nextPageToken":"more"})"});
  EXPECT_EQ(listed("me@example.com"), "error: 结算账号分页过多（>50 页），已中止以防异常循环");
  EXPECT_EQ(google.count(kBillingAccounts), 50u);
  EXPECT_EQ(get_cached_billing_accounts_json("me@example.com"), std::nullopt);
}

TEST_F(BillingAccounts, AFailedPageNamesTheStatusAndGooglesMessage) {
  struct Case {
    ScriptedAnswer answer;
    std::string error;
  };
  // The second body has an error object without a message, which is reported as "unknown error".
  const Case cases[] = {
      {{403, testing::google_error(403, "The caller does not have permission")},
       "error: Cloud Billing 请求失败 (HTTP 403 Forbidden): The caller does not have permission"},
      {{500, R"({"error":{}})"}, "error: Cloud Billing 请求失败 (HTTP 500 Internal Server Error): unknown error"},
  };
  for (const auto& c : cases) {
    google.answer(kBillingAccounts, c.answer);
    EXPECT_EQ(listed("me@example.com"), c.error);
  }
  EXPECT_EQ(get_cached_billing_accounts_json("me@example.com"), std::nullopt);
}

TEST(BillingAccountArray, StoredSummariesAreReadWholeOrNotAtAll) {
  const auto stored =
      support::Json::parse(R"([{"billingAccountId":"1","name":"billingAccounts/1","isSubaccount":false,"extra":1}])");
  ASSERT_EQ(parse_billing_accounts_array(stored).size(), 1u);
  EXPECT_EQ(parse_billing_accounts_array(stored)[0].display_name, std::nullopt);
  // The second entry lacks "isSubaccount", and that discards the valid first entry too. Unknown
  // keys and absent optional fields, as in `stored`, do no harm.
  const auto broken = support::Json::parse(R"([{"billingAccountId":"1","name":"n","isSubaccount":false},
                                               {"billingAccountId":"2","name":"n"}])");
  EXPECT_TRUE(parse_billing_accounts_array(broken).empty());
  // A value that is not an array gives the same empty list as an empty array, so a caller cannot
  // tell the two apart.
  EXPECT_TRUE(parse_billing_accounts_array(support::Json::object()).empty());
  EXPECT_TRUE(parse_billing_accounts_array(support::Json::array()).empty());
}

}  // namespace
}  // namespace tessellar::gee
