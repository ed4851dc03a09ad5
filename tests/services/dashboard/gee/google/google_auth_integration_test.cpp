/*
 * Exercises the path from a stored credential record to an access token: loading the file,
 * matching its account against the requested one, and exchanging its refresh token at a scripted
 * Google endpoint. The token cache outlives a single call and a single test, so the fixture
 * empties it first and replaces the clock with one that tests move by hand. Request counts at the
 * fake endpoint then tell a cached answer from a fresh exchange. The file and account checks need
 * no network and run as plain tests.
 */
#include "services/dashboard/gee/google/google_auth.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "support/endpoints.hpp"
#include "support/monotonic_clock.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"

namespace tessellar::gee {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScriptedAnswer;

// Builds a record with the three values an exchange needs. Tests pass their own refresh token when
// the cache must not answer from an earlier call.
AdcCredentials record(std::string refresh_token = testing::kRefreshToken) {
  AdcCredentials credentials;
  credentials.client_id = "client-id.apps.example";
  credentials.client_secret = testing::kClientSecret;
  credentials.refresh_token = std::move(refresh_token);
  return credentials;
}

// Holds the log, the fake Google and the clock for tests that share the one process-wide token
// cache. The log is searched for secrets after each test, so a new test here gets that check
// without asking for it.
class AccessTokens : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads a member of this fixture, so TearDown has to take the override away before
    // the object is destroyed.
    support::override_monotonic_clock([this] { return now.load(); });
    // A token left by an earlier test would otherwise be served here without any exchange. This
    // call also writes a log line, which the last test of this fixture counts.
    invalidate_access_token();
    // Starts from the timings in force and shortens just the pause between retries, so the
    // server-error test does not wait.
    support::Timings quick = support::timings();
    quick.token_server_error_pause = 1ms;
    support::override_timings(quick);
  }
  void TearDown() override {
    support::override_monotonic_clock({});
    testing::expect_no_secret_logged(log);
  }

  // Folds token and error into one string, so a single comparison shows which of the two came back
  // and what it said.
  std::string token_detail(const AdcCredentials& credentials) {
    auto token = get_access_token_for_adc(credentials);
    return token ? "ok:" + *token : token.error().detail;
  }

  testing::CapturedLog log;
  testing::FakeGoogle google;
  // Atomic because the clock can be read from the caller threads of the concurrency test while the
  // fixture owns it.
  std::atomic<support::MonotonicTime> now{support::MonotonicTime{} + 1000h};
};

// The life is the announced seconds minus 90, but not less than 30. So 3600 gives 3510, while 100
// would give 10 and is raised to 30, as is 0. With no expires_in the life is 3410, as if 3500 had
// been announced.
TEST_F(AccessTokens, TheTokenLivesItsAnnouncedLifeLessNinetySecondsButAtLeastThirty) {
  struct Case {
    const char* answer;
    std::chrono::seconds life;
  };
  const Case cases[] = {
      {R"({"access_token":"ya29.fake-access-token","expires_in":3600})", 3510s},
      {R"({"access_token":"ya29.fake-access-token","expires_in":100})", 30s},
      {R"({"access_token":"ya29.fake-access-token","expires_in":0})", 30s},
      {R"({"access_token":"ya29.fake-access-token"})", 3410s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // The clock has not passed the previous case's end of life for its second token, so that token
    // must be dropped by hand.
    invalidate_access_token();
    google.answer("/token", {200, c.answer});
    // The fake counts requests over all cases, so each case measures from its own starting count.
    const auto before = google.count("/token");
    const auto start = now.load();
    EXPECT_EQ(token_detail(record()), "ok:ya29.fake-access-token");
    // One second before the end the cached token still answers, which leaves the count at one
    // exchange.
    now = start + c.life - 1s;
    EXPECT_EQ(token_detail(record()), "ok:ya29.fake-access-token");
    EXPECT_EQ(google.count("/token"), before + 1);
    // The end itself no longer belongs to the life: at exactly start + life a second exchange is
    // made.
    now = start + c.life;
    EXPECT_EQ(token_detail(record()), "ok:ya29.fake-access-token");
    EXPECT_EQ(google.count("/token"), before + 2);
  }
}

// The padded and the plain refresh token must share one cache entry, so the second call may not
// cause a second request.
TEST_F(AccessTokens, TheRefreshSendsTheTrimmedSecretsAsAFormAndCachesUnderTheTrimmedToken) {
  google.grant_token(" ya29.fake-access-token ");
  auto credentials = record("  " + std::string(testing::kRefreshToken) + "\n");
  credentials.client_id = " client-id.apps.example ";
  EXPECT_EQ(token_detail(credentials), "ok:ya29.fake-access-token");
  EXPECT_EQ(token_detail(record()), "ok:ya29.fake-access-token");

  const auto sent = google.requests("/token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The client secret travels in the form body, not in a header.
  EXPECT_EQ(sent[0].header("Authorization"), "");
  EXPECT_EQ(sent[0].header("User-Agent"), "Tessellar/0.1");
  // The slashes in the refresh token are percent-encoded as %2F, and the spaces around the client
  // id and the token are gone.
  EXPECT_EQ(sent[0].body, "grant_type=refresh_token&client_id=client-id.apps.example&client_secret=" +
                              std::string(testing::kClientSecret) + "&refresh_token=1%2F%2Frefresh-secret");
  EXPECT_TRUE(log.contains(logs::Level::Info, "google_auth", "向 Google OAuth 刷新 access token…"));
}

// The cache holds one entry, not one per refresh token. Asking for a, b and a again therefore
// takes three exchanges, where a map by token would take two.
TEST_F(AccessTokens, AnotherRefreshTokenReplacesTheOneEntry) {
  google.grant_token();
  for (const char* token : {"1//a", "1//b", "1//a"})
    EXPECT_EQ(token_detail(record(token)), "ok:ya29.fake-access-token");
  EXPECT_EQ(google.count("/token"), 3u);
}

// The detail uses error_description first, then the error code, then the HTTP status. A token made
// of spaces counts as missing. The entry cached under another refresh token has to survive all
// these failures.
TEST_F(AccessTokens, RefusalsNameTheDescriptionTheCodeOrTheStatusAndLeaveTheCache) {
  google.grant_token();
  ASSERT_EQ(token_detail(record("1//cached")), "ok:ya29.fake-access-token");
  struct Case {
    ScriptedAnswer answer;
    std::string detail;
  };
  const Case cases[] = {
      {{400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"},
       "OAuth 换取 access token 失败: Token has been expired or revoked."},
      {{400, R"({"error":"invalid_grant"})"}, "OAuth 换取 access token 失败: invalid_grant"},
      {{401, "{}"}, "OAuth 换取 access token 失败: HTTP 401 Unauthorized"},
      {{200, R"({"access_token":"  ","expires_in":3600})"}, "OAuth 响应缺少 access_token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    google.answer("/token", c.answer);
    EXPECT_EQ(token_detail(record("1//other")), c.detail);
  }
  // A body that is not JSON, a negative expires_in and a fractional one all end as an unreadable
  // answer. Only the start of the text is compared, because the parser's own words follow it.
  for (const auto& unreadable : {ScriptedAnswer{502, "<html><body>Bad gateway</body></html>", "text/html"},
                                 ScriptedAnswer{200, R"({"access_token":"x","expires_in":-5})"},
                                 ScriptedAnswer{200, R"({"access_token":"x","expires_in":1.5})"}}) {
    google.answer("/token", unreadable);
    EXPECT_TRUE(token_detail(record("1//other")).starts_with("解析 OAuth 响应失败: ")) << unreadable.body;
  }
  // Taken after the failures, so an unchanged count proves that the old token came from the cache.
  const auto exchanges = google.count("/token");
  EXPECT_EQ(token_detail(record("1//cached")), "ok:ya29.fake-access-token");
  EXPECT_EQ(google.count("/token"), exchanges);
}

// A server error allows two more attempts, three requests in all. Each part uses its own refresh
// token, so a token granted earlier cannot answer for it.
TEST_F(AccessTokens, AServerErrorIsAskedAgainTwiceAndOnlyThenTold) {
  const std::string granted = R"({"access_token":"ya29.after-retry","expires_in":3600})";
  const std::string unavailable = testing::google_error(503, "backend error");
  google.script("/token", {{503, unavailable}, {500, "{}"}, {200, granted}});
  EXPECT_EQ(token_detail(record("1//passing")), "ok:ya29.after-retry");
  EXPECT_EQ(google.count("/token"), 3u);
  EXPECT_TRUE(log.contains(logs::Level::Warn, "google_auth",
                           "OAuth 刷新 access token 遇到服务器错误 503 Service Unavailable，稍后重试 (1/2)"));
  EXPECT_TRUE(log.contains(logs::Level::Warn, "google_auth",
                           "OAuth 刷新 access token 遇到服务器错误 500 Internal Server Error，稍后重试 (2/2)"));

  // The single scripted 503 serves all three attempts, which moves the count from 3 to 6. After
  // the last one the error is told from the body, as for a refusal.
  google.script("/token", {{503, R"({"error":"backend_error"})"}});
  EXPECT_EQ(token_detail(record("1//lasting")), "OAuth 换取 access token 失败: backend_error");
  EXPECT_EQ(google.count("/token"), 6u);

  // A refusal is final at once.
  google.script("/token", {{400, R"({"error":"invalid_grant"})"}, {200, granted}});
  // The grant scripted behind the refusal is not fetched: the count rises by one, from 6 to 7.
  EXPECT_EQ(token_detail(record("1//refused")), "OAuth 换取 access token 失败: invalid_grant");
  EXPECT_EQ(google.count("/token"), 7u);
}

// A blank, an absent and an empty value all count as missing, and each is found before a request
// is sent, hence the count of zero.
TEST_F(AccessTokens, MissingSecretsAndAnUnreachableEndpointFailWithoutCaching) {
  google.grant_token();
  auto no_refresh = record("   ");
  EXPECT_EQ(token_detail(no_refresh), "ADC 缺少 refresh_token");
  auto no_client = record();
  no_client.client_id.reset();
  EXPECT_EQ(token_detail(no_client), "ADC 缺少 client_id");
  auto no_secret = record();
  no_secret.client_secret = "";
  EXPECT_EQ(token_detail(no_secret), "ADC 缺少 client_secret");
  EXPECT_EQ(google.count("/token"), 0u);

  auto unreachable = support::endpoints();
  // Port 1 on the local machine is expected to have no listener, so the connection fails without
  // an HTTP answer. The cache is still empty here, which forces the attempt.
  unreachable.google_oauth = "http://127.0.0.1:1";
  support::override_endpoints(unreachable);
  EXPECT_TRUE(token_detail(record()).starts_with("OAuth 换取 access token 网络失败: "));
}

// The 300 ms answer keeps the first exchange open while the other threads arrive. Three successes
// with one request mean that the later callers did not start exchanges of their own.
TEST_F(AccessTokens, CallersArrivingDuringARefreshWaitForItsToken) {
  google.answer("/token",
                {200, R"({"access_token":"ya29.fake-access-token","expires_in":3600})", "application/json", 300ms});
  std::vector<std::thread> callers;
  std::atomic<int> served{0};
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      if (get_access_token_for_adc(record())) ++served;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(served.load(), 3);
  EXPECT_EQ(google.count("/token"), 1u);
}

// SetUp already emptied the cache once, so this second call brings the count to two.
TEST_F(AccessTokens, EmptyingTheCacheLogsAlsoWhenItWasEmpty) {
  invalidate_access_token();
  EXPECT_EQ(log.count(logs::Level::Info, "google_auth", "已清空 access token 缓存"), 2);
}

// A missing or null type is accepted, but a given one must equal authorized_user exactly,
// including case and spaces. Unknown fields are ignored, a repeated field is an error, and invalid
// UTF-8 is reported as a read failure, not a parse failure.
TEST(CredentialFile, ReadsTheRecordAndRefusesOtherKinds) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {R"({"refresh_token":"r","account":"a@b.c","extra":1})", "ok"},
      {R"({"type":null,"refresh_token":"r"})", "ok"},
      {R"({"type":"Authorized_user"})", "暂不支持的 ADC 凭证类型: Authorized_user（需要 authorized_user）"},
      {R"({"type":" authorized_user "})", "暂不支持的 ADC 凭证类型:  authorized_user （需要 authorized_user）"},
      {R"({"account":"a@b.c","account":"x@y.z"})", "解析 ADC 凭证失败: duplicate field `account` at line 1"},
      {R"(["authorized_user"])", "解析 ADC 凭证失败: invalid type: sequence, expected struct AdcCredentials"},
      {"\xFF{}", "读取 ADC 凭证失败: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing::write_credentials_text(c.text);
    auto loaded = load_adc_credentials(testing::gee_data_dir());
    const std::string outcome = loaded ? "ok" : loaded.error().detail;
    // Parser messages may go on after the expected text, for example with a column, so only the
    // beginning is fixed.
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << outcome;
  }
}

// The strict loader reports a missing file as an error, while the optional one succeeds with an
// empty value. The round without the folder must come first, because the folder stays once it is
// made.
TEST(CredentialFile, AFolderOrNothingAtThePathIsMissing) {
  const fs::path path = adc_credentials_path(testing::gee_data_dir());
  const std::string missing = "未找到 gcloud ADC 凭证缓存: " + support::path_text(path) + "；请先登录";
  for (const bool folder : {false, true}) {
    if (folder) fs::create_directories(path);
    auto strict = load_adc_credentials(testing::gee_data_dir());
    ASSERT_FALSE(strict.has_value());
    EXPECT_EQ(strict.error().detail, missing);
    auto optional = load_adc_credentials_optional(testing::gee_data_dir());
    ASSERT_TRUE(optional.has_value());
    EXPECT_FALSE(optional->has_value());
  }
}

// Only the file's account is trimmed, so a request with a leading space does not match. Case is
// ignored for ASCII letters but not for Ä and ä. Where the file holds no usable account, the check
// passes with a warning.
TEST(AccountMatch, ComparesTheTrimmedFileAccountWithTheRequestAsGiven) {
  struct Case {
    std::optional<std::string> file_account;
    std::string requested;
    bool matches;
    bool warns;
  };
  const Case cases[] = {
      {"Me@Example.com", "me@example.COM", true, false},   {"  me@example.com ", "me@example.com", true, false},
      {"me@example.com", " me@example.com", false, false}, {"(unset)", "me@example.com", true, true},
      {"no-at-sign", "me@example.com", true, true},        {std::nullopt, "me@example.com", true, true},
      {"Ä@example.com", "ä@example.com", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_account.value_or("<none>") + " vs " + c.requested);
    // A fresh log per case keeps a warning from an earlier case out of this one's result.
    testing::CapturedLog log;
    AdcCredentials credentials;
    credentials.account = c.file_account;
    auto matched = ensure_adc_matches_account(credentials, c.requested);
    EXPECT_EQ(matched.has_value(), c.matches);
    if (!matched) {
      EXPECT_EQ(matched.error().detail, "请求账号 " + c.requested + " 与当前 ADC 登录账号 " +
                                            std::string(support::trim_unicode(*c.file_account)) +
                                            " 不一致，请先切换或重新登录");
    }
    EXPECT_EQ(log.contains(logs::Level::Warn, "google_auth",
                           "ADC 未包含 account 字段，跳过身份对齐校验 requested=" + c.requested),
              c.warns);
  }
}

// An address with spaces around it still counts as valid; the at sign is what decides for the
// others.
TEST(AccountTest, NeedsAnAtSignAndIsNotUnset) {
  EXPECT_FALSE(is_valid_google_account(""));
  EXPECT_FALSE(is_valid_google_account("(unset)"));
  EXPECT_FALSE(is_valid_google_account("nobody"));
  EXPECT_TRUE(is_valid_google_account("a@b"));
  EXPECT_TRUE(is_valid_google_account(" a@b "));
}

}  // namespace
}  // namespace tessellar::gee
