#pragma once

// A blocking HTTP client over libcurl: TLS with the system's certificate store, a total and a
// connect time-out, a user agent on every request, redirects followed as libcurl does (HTTP and
// HTTPS only) or as the caller's policy decides. One client is used by one thread at a time and
// keeps its connections between requests. It logs nothing, so no header or body ever reaches a
// log line from here.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/expected.hpp"

namespace tessellar::support {

// Ordered name/value pairs: query parameters, form fields or headers.
using HttpPairs = std::vector<std::pair<std::string, std::string>>;

enum class HttpMethod { Get, Post, Put, Patch, Delete };

// Asked before a redirect is followed, with its place in the chain (1 for the first) and its
// absolute target: none follows it, a text refuses it with that reason.
using RedirectPolicy = std::function<std::optional<std::string>(int position, const std::string& target)>;

struct HttpClientOptions {
  // The whole request, connecting included; zero means no limit. With a body_timeout it bounds
  // only the wait for the final response's head, redirects included.
  std::chrono::milliseconds total_timeout{0};
  // Establishing the connection; zero keeps libcurl's own limit.
  std::chrono::milliseconds connect_timeout{0};
  // Reading the body once its response's head has arrived; zero leaves it to total_timeout.
  std::chrono::milliseconds body_timeout{0};
  std::string user_agent;
  // A request without a bounded body fails once its reply's body, announced or received, is
  // larger; unset, a reply may be of any size.
  std::optional<std::uint64_t> reply_byte_limit;
  // Unset: libcurl follows up to 10 redirects to http or https.
  RedirectPolicy redirect_policy;
};

// A body the caller bounds. Reading stops once the body has grown past `max_bytes`, and before
// the first byte when the announced Content-Length is already larger. A failure while reading it
// still gives the response, with the body as far as it came.
struct BoundedBody {
  std::uint64_t max_bytes = 0;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  // Form-encoded and appended to the URL's query, in order.
  HttpPairs query;
  HttpPairs headers;
  // Sent as "Authorization: Bearer {token}".
  std::optional<std::string> bearer_token;
  // Sent unchanged; the caller names its Content-Type among the headers.
  std::optional<std::string> body;
  // Replaces the client's total time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<BoundedBody> bounded_body;
};

struct HttpResponse {
  int status = 0;
  // Where the request ended after redirects.
  std::string final_url;
  // The final response's headers, in the order received.
  HttpPairs headers;
  // The announced Content-Length, when there was one.
  std::optional<std::uint64_t> content_length;
  std::string body;
  // A bounded body only: reading stopped at the limit, so `body` holds at most max_bytes + 1
  // bytes; and a failure while reading it, with libcurl's description.
  bool body_over_limit = false;
  std::optional<std::string> body_failure;

  // The first value of the header, its name compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  // Fails with libcurl's text when no handle can be made.
  static support::Expected<HttpClient, std::string> create(HttpClientOptions options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Any status is a response; the error is a request that got none (bad URL, connection, TLS,
  // time-out, a redirect the policy refused), with libcurl's description or the refusal.
  support::Expected<HttpResponse, std::string> send(const HttpRequest& request);

  const HttpClientOptions& options() const { return options_; }

 private:
  struct Handle;
  HttpClient(HttpClientOptions options, std::unique_ptr<Handle> handle);

  HttpClientOptions options_;
  std::unique_ptr<Handle> handle_;
};

// "name=value&…", each part form-encoded.
std::string form_urlencoded(const HttpPairs& pairs);

// One path segment percent-encoded, so outside text cannot change the path.
std::string encode_path_segment(std::string_view segment);

// The URL with the pairs form-encoded into its query, or the URL parser's complaint.
support::Expected<std::string, std::string> url_with_query(std::string_view url, const HttpPairs& query);

// The host name of an absolute URL, or none when the URL does not parse.
std::optional<std::string> url_host(std::string_view url);

// The standard reason phrase of a status ("Forbidden"), empty when it has none.
std::string_view reason_phrase(int status);

// "403 Forbidden"; a status without a standard phrase is its number alone.
std::string status_text(int status);

}  // namespace tessellar::support
