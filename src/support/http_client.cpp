#include "support/http_client.hpp"

#include <curl/curl.h>

#include <array>

#include <fmt/format.h>

#include "support/text.hpp"

namespace tessellar::support {
namespace {

struct CurlUrl {
  CURLU* url = curl_url();
  ~CurlUrl() { curl_url_cleanup(url); }
};

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::string escape(std::string_view text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) return {};
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// Every response of a redirect chain starts with its status line; only the last one's headers
// are kept.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* sink) {
  auto& headers = *static_cast<HttpPairs*>(sink);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string(trim_unicode(line.substr(0, colon))),
                         std::string(trim_unicode(line.substr(colon + 1))));
  }
  return size * count;
}

// Null-terminated: the names are literals.
std::string_view method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
  }
  return "GET";
}

std::string failure_text(CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') return fmt::format("{} ({})", curl_easy_strerror(code), detail);
  return curl_easy_strerror(code);
}

}  // namespace

struct HttpClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(HttpClientOptions options, std::unique_ptr<Handle> handle)
    : options_(std::move(options)), handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

tl::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
  if (!curl_ready()) return tl::unexpected(std::string("libcurl could not be initialised"));
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  if (handle->curl == nullptr) return tl::unexpected(std::string("libcurl could not create a handle"));
  return HttpClient(std::move(options), std::move(handle));
}

tl::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) {
  auto url = url_with_query(request.url, request.query);
  if (!url) return tl::unexpected(std::move(url.error()));

  CURL* curl = handle_->curl;
  curl_easy_reset(curl);
  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    if (!headers.add(name + ": " + value)) return tl::unexpected(std::string("out of memory"));
  }
  if (request.bearer_token && !headers.add("Authorization: Bearer " + *request.bearer_token)) {
    return tl::unexpected(std::string("out of memory"));
  }
  // A body is sent at once instead of after a "100 Continue" round trip.
  if (!headers.add("Expect:")) return tl::unexpected(std::string("out of memory"));

  HttpResponse response;
  std::array<char, CURL_ERROR_SIZE> detail{};
  const auto total = request.timeout.value_or(options_.total_timeout);
  curl_easy_setopt(curl, CURLOPT_URL, url->c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail.data());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  if (request.method == HttpMethod::Post || request.body) {
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }
  if (request.method != HttpMethod::Get && request.method != HttpMethod::Post) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_name(request.method).data());
  }

  if (const CURLcode code = curl_easy_perform(curl); code != CURLE_OK) {
    return tl::unexpected(failure_text(code, detail.data()));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  char* final_url = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url != nullptr) {
    response.final_url = final_url;
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    response.content_length = static_cast<std::uint64_t>(length);
  }
  return response;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

std::string form_urlencoded(const HttpPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += escape(name);
    out += '=';
    out += escape(value);
  }
  return out;
}

std::string encode_path_segment(std::string_view segment) { return escape(segment); }

tl::expected<std::string, std::string> url_with_query(std::string_view url, const HttpPairs& query) {
  CurlUrl parsed;
  if (parsed.url == nullptr) return tl::unexpected(std::string("out of memory"));
  if (const CURLUcode code = curl_url_set(parsed.url, CURLUPART_URL, std::string(url).c_str(), 0); code != CURLUE_OK) {
    return tl::unexpected(std::string(curl_url_strerror(code)));
  }
  for (const auto& [name, value] : query) {
    const std::string pair = name + "=" + value;
    const CURLUcode code = curl_url_set(parsed.url, CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE);
    if (code != CURLUE_OK) return tl::unexpected(std::string(curl_url_strerror(code)));
  }
  char* text = nullptr;
  if (const CURLUcode code = curl_url_get(parsed.url, CURLUPART_URL, &text, 0); code != CURLUE_OK) {
    return tl::unexpected(std::string(curl_url_strerror(code)));
  }
  std::string out(text);
  curl_free(text);
  return out;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string status_text(int status) {
  const auto phrase = reason_phrase(status);
  return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

}  // namespace tessellar::support
