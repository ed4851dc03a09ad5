/*
 * Checks the layer that sends JSON requests to Google APIs and turns the outcomes into texts. An
 * HTTP answer of whatever status comes back as a reply, and only a request without an answer
 * becomes an error. Callers therefore judge the status themselves and use the text helpers on the
 * reply's body. The remaining tests cover which addresses count as billing calls and which
 * operation addresses may be polled with credentials.
 */
#include "services/dashboard/gee/google/google_json_sender.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/fake_google.hpp"
#include "services/dashboard/gee/gee_test_support.hpp"
#include "support/endpoints.hpp"
#include "support/timings.hpp"

namespace tessellar::gee::add_projects {
namespace {

using namespace std::chrono_literals;
using support::Json;

// Shortens the billing pauses to 1 ms for each test and returns to the default timings afterwards,
// since timings are shared by the whole process.
class GoogleSender : public ::testing::Test {
 protected:
  void SetUp() override {
    support::Timings fast;
    fast.billing_request_spacing = 1ms;
    fast.billing_retry_second = 1ms;
    support::override_timings(fast);
  }
  void TearDown() override { support::override_timings({}); }

  // Posts to a path on the fake Google with a fixed access token, so tests vary just the path, the
  // body and the quota project.
  error::Result<GoogleJsonReply> send(const std::string& path, const std::optional<Json>& body,
                                      const std::optional<std::string>& quota_project) {
    auto client = http_client_with_timeout(5s);
    // ASSERT_TRUE cannot be used here, because it returns without a value and this method has to
    // return a result.
    EXPECT_TRUE(client.has_value());
    return send_json_with_quota(*client, support::HttpMethod::Post, google.base_url() + path, testing::kAccessToken,
                                body, quota_project);
  }

  testing::FakeGoogle google;
};

// A blank quota project is treated like an absent one. A request without a body still declares
// JSON as its content type.
TEST_F(GoogleSender, SendsBearerJsonAndTheTrimmedQuotaProject) {
  google.answer("/v1/projects/p/config", {200, R"({"registrationState":"REGISTERED"})"});
  const struct {
    std::optional<Json> body;
    std::optional<std::string> quota;
    std::string sent_body;
    std::string quota_header;
  } cases[] = {
      {Json{{"a", 1}}, " geo-lab-1 ", R"({"a":1})", "geo-lab-1"},
      {std::nullopt, "   ", "", ""},
      {std::nullopt, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    const auto reply = send("/v1/projects/p/config", c.body, c.quota);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body["registrationState"], "REGISTERED");
    // Requests pile up across the cases, so the newest one belongs to the current case.
    const auto seen = google.requests("/v1/projects/p/config").back();
    EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + testing::kAccessToken);
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.body, c.sent_body);
    EXPECT_EQ(seen.header("x-goog-user-project"), c.quota_header);
    // header() gives an empty text for a missing header too, so the count is needed to show that
    // no empty header was sent.
    EXPECT_EQ(seen.headers.count("x-goog-user-project"), c.quota_header.empty() ? 0u : 1u);
  }
}

// The HTML body is replaced by an empty object, so the failure text finds no message in it and
// falls back to "unknown error". An unassigned code such as 299 gets a placeholder instead of a
// name.
TEST_F(GoogleSender, AnyStatusIsAnAnswerAndANonJsonBodyReadsAsEmpty) {
  google.answer("/x", {503, "<html>down</html>", "text/html"});
  const auto reply = send("/x", std::nullopt, std::nullopt);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(reply->body, Json::object());
  EXPECT_EQ(http_failure_text("开通 API 失败", *reply), "开通 API 失败 (HTTP 503 Service Unavailable): unknown error");
  EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
}

// Calls the sender directly, since send() would put the fake's address in front. Nothing is
// expected to listen on port 1, so no status ever arrives.
TEST_F(GoogleSender, ARequestWithoutAnAnswerNamesTheAddress) {
  auto client = http_client_with_timeout(5s);
  ASSERT_TRUE(client.has_value());
  const std::string url = "http://127.0.0.1:1/v1/projects/p";
  const auto reply = send_json_with_quota(*client, support::HttpMethod::Get, url, "t", std::nullopt, std::nullopt);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, error::ErrorKind::GCloud);
  EXPECT_TRUE(reply.error().detail.starts_with("请求 " + url + " 网络失败: ")) << reply.error().detail;
}

// The host is searched for as plain text in the whole address, so a proxy path that contains it
// counts, and one in capitals does not.
TEST(CloudBillingRoute, IsChosenByTheBillingHostAnywhereInTheAddress) {
  const auto saved = support::endpoints();
  // The default endpoints have to be in force here, because the expected host is the real one. The
  // saved set is put back at the end for later tests.
  support::override_endpoints(support::Endpoints{});
  EXPECT_TRUE(is_cloud_billing_url("https://cloudbilling.googleapis.com/v1/projects/p/billingInfo"));
  EXPECT_TRUE(is_cloud_billing_url("https://proxy.example/cloudbilling.googleapis.com/v1"));
  EXPECT_FALSE(is_cloud_billing_url("https://serviceusage.googleapis.com/v1/projects/p/services/x"));
  EXPECT_FALSE(is_cloud_billing_url("https://CLOUDBILLING.googleapis.com/v1"));
  support::override_endpoints(saved);
}

// An empty message is still a message and is kept; a number in its place is not, and gives the
// fallback.
TEST(GoogleErrorTexts, ComeFromTheErrorBodyOrTheirFallbacks) {
  EXPECT_EQ(api_error_message(Json::parse(R"({"error":{"message":"denied"}})")), "denied");
  EXPECT_EQ(api_error_message(Json::parse(R"({"error":{"message":""}})")), "");
  EXPECT_EQ(api_error_message(Json::parse(R"({"error":{"message":7}})")), "unknown error");

  // The presence of an error object makes the operation a failure, even when it is empty. The code
  // is kept if it is an integer in range, such as 7 or -3. A fraction, a missing code or
  // 18446744073709551615, which exceeds a signed 64-bit integer, gives 0.
  const struct {
    const char* operation;
    const char* verdict;
  } cases[] = {
      {R"({"done":true})", "ok"},
      {R"({"done":true,"error":{"code":7,"message":"denied"}})", "Google Operation 失败 (code=7): denied"},
      {R"({"error":{}})", "Google Operation 失败 (code=0): operation failed"},
      {R"({"error":{"code":7.5,"message":"x"}})", "Google Operation 失败 (code=0): x"},
      {R"({"error":{"code":-3}})", "Google Operation 失败 (code=-3): operation failed"},
      {R"({"error":{"code":18446744073709551615}})", "Google Operation 失败 (code=0): operation failed"},
  };
  for (const auto& c : cases) {
    const auto verdict = check_operation_error(Json::parse(c.operation));
    EXPECT_EQ(verdict ? "ok" : verdict.error().detail, c.verdict) << c.operation;
  }
}

// Polling sends credentials along, so the address must start with the root followed by more path.
// A matching beginning is not enough: in "googleapis.com.evil.example" the root is followed by a
// dot, not a slash. Another scheme, the root further inside the address and the bare root are
// refused too.
TEST(OperationAddress, IsPolledOnlyUnderTheApiRoot) {
  const std::string root = "https://serviceusage.googleapis.com";
  const struct {
    std::string address;
    bool accepted;
  } cases[] = {
      {"https://serviceusage.googleapis.com/v1/operations/op-1", true},
      {"http://serviceusage.googleapis.com/v1/operations/op-1", false},
      {"https://serviceusage.googleapis.com.evil.example/v1/operations/op-1", false},
      {"https://evil.example/https://serviceusage.googleapis.com/v1/op", false},
      {"https://serviceusage.googleapis.com", false},
  };
  for (const auto& c : cases) {
    const auto verdict = operation_address_under(c.address, root);
    EXPECT_EQ(verdict.has_value(), c.accepted) << c.address;
    if (!verdict) {
      EXPECT_EQ(verdict.error().detail, "操作地址 " + c.address + " 不在 " + root + " 之下，拒绝携带凭证轮询");
    }
  }
}

}  // namespace
}  // namespace tessellar::gee::add_projects
