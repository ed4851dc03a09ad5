/*
 * Exercises the sending of Cloud Billing requests, the reading of retry hints from error bodies,
 * and a cache that holds one account's billing list. Requests keep a minimum distance even across
 * threads, a 429 is retried up to four times, and the other statuses tried here go straight back
 * to the caller with their body. The fixture shrinks the spacing and the retry second so that real
 * waits stay short. The hint and cache tests call their functions directly, the cache under a
 * clock that the test moves by hand.
 */
#include "services/dashboard/gee/google/billing_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "services/dashboard/gee/google/google_auth.hpp"
#include "support/monotonic_clock.hpp"
#include "support/timings.hpp"

namespace tessellar::gee {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedAnswer;

// One test derives both a lower and an upper time bound from this value, so it has to stay well
// above ordinary scheduling delays.
constexpr auto kSpacing = 200ms;

class BillingRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    support::Timings fast;
    fast.billing_request_spacing = kSpacing;
    // A retry second lasts one millisecond, so waits of 1, 2, 4 and 8 seconds take about 15 ms in
    // all, while the log lines still name the nominal seconds.
    fast.billing_retry_second = 1ms;
    support::override_timings(fast);
  }
  // The override outlives the fixture object, so without this reset the short timings would carry
  // over into later tests of the same process.
  void TearDown() override { support::override_timings({}); }

  // Every call builds its own client, so the distance between requests cannot come from a shared
  // connection and must be kept outside the client.
  error::Result<GoogleJsonReply> send(const std::optional<std::string>& quota_project = std::nullopt) {
    auto client = http_client_with_timeout(5s);
    EXPECT_TRUE(client.has_value());
    return send_billing_json(*client, support::HttpMethod::Get, url(), testing::kAccessToken, std::nullopt,
                             quota_project);
  }
  std::string url() const { return google.base_url() + "/v1/billingAccounts"; }
  std::vector<std::string> warnings() const { return log.messages("billing_client"); }

  testing::CapturedLog log;
  testing::FakeGoogle google;
};

ScriptedAnswer too_many(std::string_view message) { return {429, testing::google_error(429, message)}; }

TEST_F(BillingRequests, RequestsFromTwoThreadsLeaveTheSpacingApart) {
  google.answer("/v1/billingAccounts", {200, "{}"});
  // Either thread may go first, so the test compares arrival times at the fake server and not the
  // order of the calls.
  std::thread other([this] { EXPECT_TRUE(send().has_value()); });
  EXPECT_TRUE(send().has_value());
  other.join();
  const auto seen = google.requests("/v1/billingAccounts");
  ASSERT_EQ(seen.size(), 2u);
  const auto apart = seen[1].arrived - seen[0].arrived;
  // Arrival can shift against departure on the way, hence the tolerance: with 200 ms of spacing,
  // at least 170 ms must lie between the two.
  EXPECT_GE(apart, kSpacing - 30ms);

  // One that comes after the spacing has passed leaves at once.
  std::this_thread::sleep_for(kSpacing);
  // The sleep has used up the spacing since the last request, so a call that still waited a full
  // turn would break the upper bound.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(send().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, kSpacing);
}

TEST_F(BillingRequests, TheRequestCarriesTheTokenJsonTypeAndTrimmedQuotaProject) {
  // An empty body with a 200 is read as an empty object and not as a parse failure.
  google.answer("/v1/billingAccounts", {200, ""});
  // A quota project that is blank after trimming counts as none, so the header is left out instead
  // of being sent empty.
  auto plain = send(std::string("   "));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, support::Json::object());
  ASSERT_TRUE(send(std::string(" proj-q ")).has_value());

  const auto seen = google.requests("/v1/billingAccounts");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + testing::kAccessToken);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].headers.count("x-goog-user-project"), 0u);
  EXPECT_EQ(seen[1].header("x-goog-user-project"), "proj-q");
}

TEST_F(BillingRequests, OtherStatusesReturnAtOnceWithTheirBody) {
  // A 500 is no more retried than a 403: two calls make two requests, and no warning is logged.
  for (const int status : {403, 500}) {
    google.answer("/v1/billingAccounts", {status, testing::google_error(status, "nope")});
    auto reply = send();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->body["error"]["message"], "nope");
  }
  EXPECT_EQ(google.count("/v1/billingAccounts"), 2u);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(BillingRequests, FourTooManyRequestsAreRetriedWithADoublingBackOff) {
  // The first request plus four retries makes five, so the success in fifth place is the last one
  // that can still be reached. The waits double from 1 to 8 seconds.
  google.script("/v1/billingAccounts", {too_many("slow down"),
                                        too_many("slow down"),
                                        too_many("slow down"),
                                        too_many("slow down"),
                                        {200, R"({"billingAccounts":[]})"}});
  auto reply = send();
  ASSERT_TRUE(reply.has_value()) << reply.error().detail;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "Cloud Billing 429，1s 后重试 (1/4) url=" + url(),
                            "Cloud Billing 429，2s 后重试 (2/4) url=" + url(),
                            "Cloud Billing 429，4s 后重试 (3/4) url=" + url(),
                            "Cloud Billing 429，8s 后重试 (4/4) url=" + url(),
                        }));
}

TEST_F(BillingRequests, AFifthTooManyRequestsFailsWithItsMessage) {
  // With the retries used up, the error carries the message of the last reply and not that of the
  // first.
  google.script("/v1/billingAccounts", {too_many("a"), too_many("b"), too_many("c"), too_many("d"), too_many("fifth")});
  auto reply = send();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().detail, "Cloud Billing 请求失败 (HTTP 429 Too Many Requests): fifth");
  EXPECT_EQ(google.count("/v1/billingAccounts"), 5u);

  // This answer repeats for all attempts. Its body is not JSON, so the reason phrase of the status
  // takes the place of the message.
  google.answer("/v1/billingAccounts", {429, "not json"});
  reply = send();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().detail, "Cloud Billing 请求失败 (HTTP 429 Too Many Requests): Too Many Requests");
}

TEST_F(BillingRequests, AHintedWaitIsTakenAndTheBackOffStillDoubles) {
  // The hint replaces the first wait of 1 second with 30, but the doubling goes on underneath: the
  // second wait is 2 seconds, neither 1 nor 60.
  google.script("/v1/billingAccounts",
                {too_many("Please retry in 30s"), too_many("slow down"), {200, R"({"billingAccounts":[]})"}});
  ASSERT_TRUE(send().has_value());
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "Cloud Billing 429，30s 后重试 (1/4) url=" + url(),
                            "Cloud Billing 429，2s 后重试 (2/4) url=" + url(),
                        }));
}

TEST_F(BillingRequests, ARequestWithoutAnAnswerFailsAtOnce) {
  auto client = http_client_with_timeout(5s);
  ASSERT_TRUE(client.has_value());
  // Nothing is expected to listen on this loopback port, so the connection fails without a status.
  // Such a failure is returned to the caller and not retried.
  const std::string nowhere = "http://127.0.0.1:1/v1/billingAccounts";
  auto reply = send_billing_json(*client, support::HttpMethod::Get, nowhere, "t", std::nullopt, std::nullopt);
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().detail.starts_with("请求 " + nowhere + " 网络失败: ")) << reply.error().detail;
}

TEST(RetryHint, TakesTheFirstNumberFromOneToOneTwentyOfAMessageThatSaysRetry) {
  struct Case {
    support::Json body;
    std::optional<std::uint64_t> seconds;
  };
  const auto message = [](std::string text) { return support::Json{{"error", {{"message", text}}}}; };
  // The word retry must occur, in any letter case and before or after the number. Values outside 1
  // to 120 are passed over and not clamped, so 0 and 300 give no hint. In "-5s or +7s" the
  // negative number is skipped and 7 is taken, and 2.5 is not cut down to 2. A message that is a
  // number instead of text is ignored.
  const Case cases[] = {
      {message("Quota exceeded, retry after 30s"), 30},
      {message("RETRY IN 5s"), 5},
      {message("30s then retry"), 30},
      {message("retry in 0s"), std::nullopt},
      {message("retry in 300s"), std::nullopt},
      {message("retry in -5s or +7s"), 7},
      {message("retry in 2.5s"), std::nullopt},
      {message("wait 30s"), std::nullopt},
      {message("retry\u3000in\u300012seconds"), std::nullopt},
      {message("retry in 12 seconds"), 12},
      {support::Json{{"error", {{"message", 30}}}}, std::nullopt},
      {support::Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(retry_hint_seconds(c.body), c.seconds);
  }
}

TEST(BillingListCache, OneEntryForFortyFiveSecondsPerSpellingOfTheAccount) {
  std::atomic<support::MonotonicTime> now{support::MonotonicTime{} + 100h};
  // The clock reads a local variable by reference, so the override has to be removed before this
  // test returns.
  support::override_monotonic_clock([&now] { return now.load(); });
  const support::Json list = {{"billingAccounts", support::Json::array()}};
  // The key is trimmed and compared without regard to case, so this spelling serves the lookups
  // below.
  set_cached_billing_accounts_json(" Me@Example.com ", list);
  EXPECT_EQ(get_cached_billing_accounts_json("me@example.com"), list);
  const auto stored = now.load();
  // The limit is inclusive: an entry aged exactly 45 seconds is still returned, and at 46 it is
  // gone.
  now = stored + 45s;
  EXPECT_EQ(get_cached_billing_accounts_json("ME@EXAMPLE.COM"), list);
  now = stored + 46s;
  EXPECT_EQ(get_cached_billing_accounts_json("me@example.com"), std::nullopt);

  set_cached_billing_accounts_json("me@example.com", list);
  // There is a single slot, so storing a second account pushes out the first even though that one
  // is still fresh.
  set_cached_billing_accounts_json("other@example.com", list);
  EXPECT_EQ(get_cached_billing_accounts_json("me@example.com"), std::nullopt);
  EXPECT_EQ(get_cached_billing_accounts_json("other@example.com"), list);
  invalidate_billing_list_cache();
  EXPECT_EQ(get_cached_billing_accounts_json("other@example.com"), std::nullopt);
  support::override_monotonic_clock({});
}

}  // namespace
}  // namespace tessellar::gee
