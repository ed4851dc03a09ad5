#include "support/http_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/lab_server.hpp"
#include "fakes/loopback_server.hpp"

namespace tessellar::support {
namespace {

using namespace std::chrono_literals;

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.routes().Get("/echo", [this](const httplib::Request& request, httplib::Response& response) {
      seen = request;
      response.set_header("X-Answer", "42");
      response.set_content("hello", "text/plain");
    });
    server.routes().Post("/echo", [this](const httplib::Request& request, httplib::Response& response) {
      seen = request;
      response.status = 201;
      response.set_content(request.body, "application/json");
    });
    server.routes().Get("/moved",
                        [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/echo"); });
    server.routes().Get("/slow", [](const httplib::Request&, httplib::Response& response) {
      std::this_thread::sleep_for(600ms);
      response.set_content("late", "text/plain");
    });
    server.start();
  }

  HttpClient client(std::chrono::milliseconds total = 5s) {
    HttpClientOptions options;
    options.total_timeout = total;
    options.user_agent = "Tessellar/0.1";
    auto made = HttpClient::create(options);
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }

  testing::LoopbackServer server;
  httplib::Request seen;
};

TEST_F(HttpClientTest, SendsQueryHeadersAndBearerAndReadsTheResponse) {
  auto http = client();
  auto request = get(server.base_url() + "/echo?keep=1");
  request.query = {{"pageToken", "a b&c=d/é"}, {"pageSize", "50"}};
  request.headers = {{"x-goog-user-project", "proj-1"}};
  request.bearer_token = "tok";
  auto response = http.send(request);
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello");
  EXPECT_EQ(response->header("x-answer"), std::optional<std::string>("42"));
  EXPECT_EQ(response->header("missing"), std::nullopt);
  EXPECT_TRUE(response->content_length.has_value());
  EXPECT_EQ(seen.get_param_value("keep"), "1");
  EXPECT_EQ(seen.get_param_value("pageToken"), "a b&c=d/é");
  EXPECT_EQ(seen.get_param_value("pageSize"), "50");
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.get_header_value("User-Agent"), "Tessellar/0.1");
  EXPECT_EQ(seen.get_header_value("x-goog-user-project"), "proj-1");
}

TEST_F(HttpClientTest, PostsTheBodyAsGivenAndFollowsRedirects) {
  auto http = client();
  auto form = get(server.base_url() + "/echo");
  form.method = HttpMethod::Post;
  form.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  form.body = form_urlencoded({{"token", "1//a+b c"}, {"grant_type", "refresh_token"}});
  auto posted = http.send(form);
  ASSERT_TRUE(posted.has_value()) << posted.error();
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(seen.get_param_value("token"), "1//a+b c");
  EXPECT_EQ(seen.get_param_value("grant_type"), "refresh_token");

  auto moved = http.send(get(server.base_url() + "/moved"));
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->final_url, server.base_url() + "/echo");
}

TEST_F(HttpClientTest, ATimeOutOrAMissingServerIsNoResponse) {
  auto http = client(150ms);
  const auto started = std::chrono::steady_clock::now();
  auto late = http.send(get(server.base_url() + "/slow"));
  EXPECT_FALSE(late.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 550ms);
  // The request's own limit replaces the client's.
  auto patient = get(server.base_url() + "/slow");
  patient.timeout = 5s;
  auto waited = http.send(patient);
  ASSERT_TRUE(waited.has_value()) << waited.error();
  EXPECT_EQ(waited->body, "late");

  auto refused = http.send(get("http://127.0.0.1:1/"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("connect"), std::string::npos) << refused.error();
  EXPECT_FALSE(http.send(get("ftp://127.0.0.1/x")).has_value());
}

// A client whose redirects the test's policy decides, recording what it was asked.
struct PolicedClient {
  std::vector<std::pair<int, std::string>> asked;
  std::optional<std::string> refusal;
  int refuse_from = 1000;

  HttpClient make(std::chrono::milliseconds body_timeout = 0ms) {
    HttpClientOptions options;
    options.total_timeout = 5s;
    options.body_timeout = body_timeout;
    options.redirect_policy = [this](int position, const std::string& target) -> std::optional<std::string> {
      asked.emplace_back(position, target);
      if (position >= refuse_from) return refusal.value_or("refused");
      return std::nullopt;
    };
    auto made = HttpClient::create(std::move(options));
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }
};

TEST(HttpClientRedirectPolicy, SeesEveryRedirectInOrderAndCanRefuseOne) {
  testing::LabServer lab;
  lab.serve("/end", "done");
  lab.redirect_chain("/hop", 3, "/end");

  PolicedClient followed;
  auto client = followed.make();
  auto response = client.send(get(lab.url("/hop")));
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "done");
  EXPECT_EQ(response->final_url, lab.url("/end"));
  const std::vector<std::pair<int, std::string>> expected = {
      {1, lab.url("/hop/1")}, {2, lab.url("/hop/2")}, {3, lab.url("/end")}};
  EXPECT_EQ(followed.asked, expected);

  PolicedClient refusing;
  refusing.refuse_from = 2;
  refusing.refusal = "too far";
  auto refused_client = refusing.make();
  auto refused = refused_client.send(get(lab.url("/hop")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "redirect refused: too far");
  EXPECT_EQ(refusing.asked.size(), 2u);
}

TEST(HttpClientRedirectPolicy, CredentialsStayWithTheirHost) {
  testing::LabServer lab;
  lab.serve("/same", "same host");
  lab.serve("/other", "other host");
  lab.redirect("/to-same", "/same");
  lab.redirect("/to-other", "http://localhost:" + std::to_string(lab.port()) + "/other");

  PolicedClient policy;
  auto client = policy.make();
  for (const char* path : {"/to-same", "/to-other"}) {
    auto request = get(lab.url(path));
    request.bearer_token = "secret-token";
    ASSERT_TRUE(client.send(request).has_value()) << path;
  }
  EXPECT_EQ(lab.last_header("/same", "Authorization"), "Bearer secret-token");
  EXPECT_EQ(lab.last_header("/other", "Authorization"), "");
}

TEST(HttpClientBoundedBody, StopsOneBytePastTheLimit) {
  testing::LabServer lab;
  lab.serve("/fits", std::string(100, 'a'));
  lab.serve_chunked("/chunked", std::string(300000, 'b'));
  lab.serve_sized("/announced", 300000);

  struct Case {
    const char* path;
    std::size_t body_bytes;
    bool over_limit;
  };
  const Case cases[] = {
      {"/fits", 100, false},
      // Without a length the body is cut right past the limit.
      {"/chunked", 1001, true},
      // An announced length above the limit stops before the first byte.
      {"/announced", 0, true},
  };
  auto http = HttpClient::create({}).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto request = get(lab.url(c.path));
    request.bounded_body = BoundedBody{1000};
    auto response = http.send(request);
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body.size(), c.body_bytes);
    EXPECT_EQ(response->body_over_limit, c.over_limit);
    EXPECT_FALSE(response->body_failure.has_value());
  }
}

TEST(HttpClientBoundedBody, AnAnnouncedLengthPastTheLimitEndsTheRequestWithItsHead) {
  testing::LabServer lab;
  lab.serve_silent("/silent", 1001);
  PolicedClient policy;
  // Bytes that never come would otherwise be waited for until this limit.
  auto client = policy.make(10s);
  auto request = get(lab.url("/silent"));
  request.bounded_body = BoundedBody{1000};
  const auto started = std::chrono::steady_clock::now();
  auto response = client.send(request);
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->content_length, std::optional<std::uint64_t>(1001));
  EXPECT_TRUE(response->body_over_limit);
  EXPECT_FALSE(response->body_failure.has_value());
}

TEST(HttpClientHeaders, ALineBreakOrNulInAnyGivenHeaderSendsNothing) {
  testing::LabServer lab;
  lab.serve("/echo", "hello");
  struct Case {
    const char* what;
    HttpPairs headers;
    std::optional<std::string> bearer;
    std::string user_agent;
    std::string refusal;
  };
  const std::string nul("a\0b", 3);
  const Case cases[] = {
      {"CR LF in a value", {{"If-None-Match", "\"v1\"\r\nX-Injected: 1"}}, std::nullopt, "", "If-None-Match"},
      {"LF in a value", {{"If-Modified-Since", "x\nX-Injected: 1"}}, std::nullopt, "", "If-Modified-Since"},
      {"NUL in a value", {{"If-None-Match", nul}}, std::nullopt, "", "If-None-Match"},
      {"CR in a name", {{"X-A\rX-Injected", "1"}}, std::nullopt, "", "name"},
      {"LF in the bearer", {}, "tok\nX-Injected: 1", "", "Authorization"},
      {"CR LF in the user agent", {}, std::nullopt, "agent\r\nX-Injected: 1", "User-Agent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpClientOptions options;
    options.user_agent = c.user_agent;
    auto client = HttpClient::create(options).value();
    auto request = get(lab.url("/echo"));
    request.headers = c.headers;
    request.bearer_token = c.bearer;
    auto sent = client.send(request);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), "header " + c.refusal + " holds a line break or NUL and was not sent");
  }
  EXPECT_TRUE(lab.requests().empty());
}

TEST(HttpClientBodyTimeout, BoundsTheHeadAndTheBodySeparately) {
  testing::LabServer lab;
  lab.serve_dribbling("/dribble");
  lab.serve_late("/late", "late", 1500ms);

  PolicedClient policy;
  auto client = policy.make(300ms);
  // A body that never ends leaves the response with a failure once its own limit has passed.
  auto bounded = get(lab.url("/dribble"));
  bounded.bounded_body = BoundedBody{1 << 20};
  auto dribbled = client.send(bounded);
  ASSERT_TRUE(dribbled.has_value()) << dribbled.error();
  EXPECT_EQ(dribbled->status, 200);
  ASSERT_TRUE(dribbled->body_failure.has_value());
  EXPECT_NE(dribbled->body_failure->find("body not read within 300 ms"), std::string::npos) << *dribbled->body_failure;
  // Without a bound the same failure fails the request.
  EXPECT_FALSE(client.send(get(lab.url("/dribble"))).has_value());

  // The head must come within the total limit.
  auto late = get(lab.url("/late"));
  late.timeout = 200ms;
  auto waited = client.send(late);
  ASSERT_FALSE(waited.has_value());
  EXPECT_NE(waited.error().find("no response in time"), std::string::npos) << waited.error();
}

TEST(HttpStatus, TextIsTheCodeAndItsStandardPhrase) {
  EXPECT_EQ(status_text(403), "403 Forbidden");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599");
}

TEST(UrlWithQuery, AppendsFormEncodedPairsOrNamesTheFault) {
  EXPECT_EQ(url_with_query("https://h.example/v1/x", {{"a", "1 2"}, {"b", "&"}}), "https://h.example/v1/x?a=1+2&b=%26");
  EXPECT_FALSE(url_with_query("not a url", {}).has_value());
  EXPECT_EQ(encode_path_segment("12/../x"), "12%2F..%2Fx");
}

}  // namespace
}  // namespace tessellar::support
