#pragma once

// A blocking HTTP client over libcurl: TLS with the system's certificate store, a total and a
// connect time-out, a user agent on every request, redirects followed as libcurl does (HTTP and
// HTTPS only). One client is used by one thread at a time and keeps its connections between
// requests. It logs nothing, so no header or body ever reaches a log line from here.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace tessellar::support {

// Ordered name/value pairs: query parameters, form fields or headers.
using HttpPairs = std::vector<std::pair<std::string, std::string>>;

enum class HttpMethod { Get, Post, Put, Patch, Delete };

struct HttpClientOptions {
  // The whole request, connecting included; zero means no limit.
  std::chrono::milliseconds total_timeout{0};
  // Establishing the connection; zero keeps libcurl's own limit.
  std::chrono::milliseconds connect_timeout{0};
  std::string user_agent;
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

  // The first value of the header, its name compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  // Fails with libcurl's text when no handle can be made.
  static tl::expected<HttpClient, std::string> create(HttpClientOptions options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Any status is a response; the error is a request that got none (bad URL, connection, TLS,
  // time-out), with libcurl's description.
  tl::expected<HttpResponse, std::string> send(const HttpRequest& request);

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
tl::expected<std::string, std::string> url_with_query(std::string_view url, const HttpPairs& query);

// The standard reason phrase of a status ("Forbidden"), empty when it has none.
std::string_view reason_phrase(int status);

// "403 Forbidden"; a status without a standard phrase is its number alone.
std::string status_text(int status);

}  // namespace tessellar::support
