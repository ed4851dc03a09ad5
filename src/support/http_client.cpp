/*
 * Sends blocking HTTP requests over one reused libcurl handle and turns each outcome into a
 * response or an error text. A request's headers and URL are checked first; then a loop performs
 * one hop at a time, consulting the redirect policy between hops, while without a policy libcurl
 * follows redirects inside a single hop. For each hop a `Transfer` on the stack is shared by the
 * header, body and progress callbacks, which collect the response and stop it at a size or time
 * limit. What they left there decides afterwards whether a stopped transfer is a failure or a
 * partial response. The remaining functions encode and parse URLs and name statuses.
 */
#include "support/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "support/expected.hpp"
#include "support/text.hpp"

namespace tessellar::support {
namespace {

// Releases the parsed URL on every return path of its users. curl_url gives null when memory runs
// out, so they test `url` before using it.
struct CurlUrl {
  CURLU* url = curl_url();
  ~CurlUrl() { curl_url_cleanup(url); }
};

// Owns a libcurl header list. It can be moved but not copied, because two owners would free the
// same list twice.
struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(HeaderList&& other) noexcept : list(std::exchange(other.list, nullptr)) {}
  HeaderList& operator=(HeaderList&& other) noexcept {
    // The old list passes to `other` and is freed when that object is destroyed.
    std::swap(list, other.list);
    return *this;
  }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    // A failed append returns null and leaves the existing list intact, so the result is checked
    // before it replaces `list`; assigning it directly would lose the only pointer to the old
    // entries.
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

// The static is initialised once, even when several threads arrive together, so global
// initialisation runs a single time and a failure is remembered for later calls.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Percent-encodes all but letters, digits and "-._~": "a b/c" becomes "a%20b%2Fc". libcurl
// allocates the result, so it is copied and given back with curl_free; a failed encoding gives an
// empty string.
std::string escape(std::string_view text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) return {};
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

using Clock = std::chrono::steady_clock;

// What one request of a redirect chain collects, and what its callbacks watch.
struct Transfer {
  // Lets collect_body ask for the announced length while the transfer is still running.
  CURL* curl = nullptr;
  HttpResponse response;
  // Unset means that the body may grow without a bound.
  std::optional<std::uint64_t> max_body;
  // Taken from the status line, since the callbacks need the status before the transfer has ended.
  long status_being_read = 0;
  // With a body time-out: the head must arrive before `head_deadline`, the body before a
  // deadline that starts when the head has arrived.
  std::optional<Clock::time_point> head_deadline;
  std::chrono::milliseconds body_timeout{0};
  std::optional<Clock::time_point> body_deadline;
  // Each new status line resets this, so it speaks of the latest response and not of an earlier
  // redirect or 1xx.
  bool head_arrived = false;
  // Set by watch_deadlines; perform reports it in place of libcurl's general text for a transfer
  // aborted by a callback.
  std::optional<std::string> abort_reason;
};

// Taking fewer bytes than offered makes libcurl end the transfer with CURLE_WRITE_ERROR.
// `body_over_limit` is set first, so that perform can tell a stop at the limit from a real write
// failure.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* sink) {
  auto& transfer = *static_cast<Transfer*>(sink);
  auto& body = transfer.response.body;
  const std::size_t length = size * count;
  if (!transfer.max_body) {
    body.append(data, length);
    return length;
  }
  const std::uint64_t limit = *transfer.max_body;
  curl_off_t announced = -1;
  // The announced length matters only before the first byte. It is -1 when the server gave none,
  // and then the received bytes alone are counted.
  if (body.empty() && curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
      announced >= 0 && static_cast<std::uint64_t>(announced) > limit) {
    transfer.response.body_over_limit = true;
    return 0;
  }
  if (body.size() + length > limit) {
    // One byte past the limit is kept as proof that the body was larger. With a limit of 10, 8
    // bytes held and 5 arriving, 10 + 1 - 8 = 3 are taken and the body ends at 11. The subtraction
    // cannot wrap, because a body past the limit has already ended the transfer.
    body.append(data, static_cast<std::size_t>(limit + 1 - body.size()));
    transfer.response.body_over_limit = true;
    return 0;
  }
  body.append(data, length);
  return length;
}

// Other 3xx statuses, such as 300 and 304, are handed to the caller as ordinary responses.
bool is_followed_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A redirect's own body is never the one the caller reads.
bool announced_over_limit(const Transfer& transfer) {
  if (!transfer.max_body || is_followed_status(transfer.status_being_read)) return false;
  for (const auto& [name, value] : transfer.response.headers) {
    if (!equals_ignore_ascii_case(name, "Content-Length")) continue;
    std::uint64_t announced = 0;
    const auto* end = value.data() + value.size();
    // The first Content-Length decides. A number too large for 64 bits counts as over the limit,
    // while text that is not wholly a number, such as "12, 12", does not refuse here and leaves
    // the check to collect_body.
    const auto [stop, error] = std::from_chars(value.data(), end, announced);
    return error == std::errc::result_out_of_range ||
           (error == std::errc() && stop == end && announced > *transfer.max_body);
  }
  return false;
}

// Every response of a redirect chain starts with its status line; only the last one's headers
// are kept. The blank line after a final (not 1xx) status line ends the head.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* sink) {
  auto& transfer = *static_cast<Transfer*>(sink);
  auto& headers = transfer.response.headers;
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // Dropping what came before also discards the headers of an interim 1xx response.
    headers.clear();
    transfer.head_arrived = false;
    const auto space = line.find(' ');
    // "HTTP/1.1 404 Not Found" gives 404. A line without a space gives 0, which is below 200 and
    // so never ends a head.
    transfer.status_being_read =
        space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Only the first colon separates, so a value holding further colons stays whole.
    headers.emplace_back(std::string(trim_unicode(line.substr(0, colon))),
                         std::string(trim_unicode(line.substr(colon + 1))));
  } else if (trim_unicode(line).empty() && transfer.status_being_read >= 200) {
    transfer.head_arrived = true;
    // The body's clock starts here and not at the request, so a slow head does not use up the
    // body's time.
    if (transfer.body_timeout.count() > 0) transfer.body_deadline = Clock::now() + transfer.body_timeout;
    // A body announced past the bound is refused now, not after waiting for bytes that may
    // never come.
    if (announced_over_limit(transfer)) {
      transfer.response.body_over_limit = true;
      return 0;
    }
  }
  return size * count;
}

// libcurl calls this often during a transfer and about once a second while nothing moves, so a
// stalled connection is noticed too, if slightly late. A non-zero answer aborts the transfer.
int watch_deadlines(void* sink, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(sink);
  const auto now = Clock::now();
  if (!transfer.head_arrived && transfer.head_deadline && now >= *transfer.head_deadline) {
    transfer.abort_reason = "Timeout was reached (no response in time)";
    return 1;
  }
  if (transfer.head_arrived && transfer.body_deadline && now >= *transfer.body_deadline) {
    transfer.abort_reason =
        fmt::format("Timeout was reached (body not read within {} ms)", transfer.body_timeout.count());
    return 1;
  }
  return 0;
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
  // Reached only by a value that is none of the enumerators. With no default in the switch, a
  // compiler can warn when a new method is left out.
  return "GET";
}

// libcurl may leave the error buffer empty; the general text of the code then stands alone,
// without empty brackets.
std::string failure_text(CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') return fmt::format("{} ({})", curl_easy_strerror(code), detail);
  return curl_easy_strerror(code);
}

}  // namespace

// Defined here so that the header needs no libcurl types. `curl` may be null, because create makes
// the owner before it asks libcurl for the handle.
struct HttpClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(HttpClientOptions options, std::unique_ptr<Handle> handle)
    : options_(std::move(options)), handle_(std::move(handle)) {}
// These are defaulted here and not in the header because destroying a unique_ptr<Handle> needs the
// complete type.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

support::Expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
  // Global initialisation has to succeed before the first easy handle is made.
  if (!curl_ready()) return tl::unexpected(std::string("libcurl could not be initialised"));
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  if (handle->curl == nullptr) return tl::unexpected(std::string("libcurl could not create a handle"));
  return HttpClient(std::move(options), std::move(handle));
}

namespace {

// One request of a redirect chain.
struct Hop {
  const std::string& url;
  HttpMethod method;
  const std::optional<std::string>& body;
  const curl_slist* headers;
  const std::optional<BoundedBody>& bounded_body;
  std::optional<Clock::time_point> deadline;  // of the whole chain
};

struct HopResult {
  HttpResponse response;
  // Set when the response redirects and libcurl has not followed it.
  std::optional<std::string> redirect_target;
};

// Runs one request and sorts its outcome: an error when there is no usable response, otherwise the
// response, with a redirect target if the caller has to decide about following it.
support::Expected<HopResult, std::string> perform(CURL* curl, const HttpClientOptions& options, const Hop& hop) {
  // Clears the options of the previous hop but keeps live connections and the DNS cache. Every
  // option needed must therefore be set again below.
  curl_easy_reset(curl);
  Transfer transfer;
  transfer.curl = curl;
  // A request's own bound replaces the client's limit, even when it is the larger of the two.
  if (hop.bounded_body) {
    transfer.max_body = hop.bounded_body->max_bytes;
  } else {
    transfer.max_body = options.reply_byte_limit;
  }
  std::array<char, CURL_ERROR_SIZE> detail{};
  const bool policy_follows = static_cast<bool>(options.redirect_policy);
  curl_easy_setopt(curl, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail.data());
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Under a policy each hop is a request of its own, so this line also restricts redirect targets;
  // the next one covers those libcurl follows itself.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, policy_follows ? 0L : 1L);
  // Counts only when libcurl follows. Under a policy this sets no bound, and the length of the
  // chain is up to the policy.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  if (options.body_timeout.count() > 0) {
    // The two phases are watched here; libcurl's own limit would span both.
    transfer.head_deadline = hop.deadline;
    transfer.body_timeout = options.body_timeout;
    // The progress callback is off by default; without this line watch_deadlines would not be
    // called.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_deadlines);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  } else if (hop.deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*hop.deadline - Clock::now());
    // The time left is worked out anew for each hop, so a chain shares one deadline. A deadline
    // already passed by 20 ms would give -20, and 0 would mean no limit at all, hence the minimum
    // of 1.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, hop.headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  // A POST without a body still sets an empty one; otherwise libcurl would try to read the data
  // from its read callback.
  if (hop.method == HttpMethod::Post || hop.body) {
    const std::string& body = hop.body ? *hop.body : std::string();
    // The size must be set before the body is copied: without it libcurl measures up to the first
    // NUL and would cut binary data short. The copy is needed because `body` is gone before the
    // transfer starts.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }
  // Replaces only the method word. Setting a body alone would have made the request a POST.
  if (hop.method != HttpMethod::Get && hop.method != HttpMethod::Post) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_name(hop.method).data());
  }

  HttpResponse& response = transfer.response;
  const CURLcode code = curl_easy_perform(curl);
  // Without a bounded body the limit can only have come from reply_byte_limit, so dereferencing it
  // here is valid.
  if (response.body_over_limit && !hop.bounded_body) {
    return tl::unexpected(fmt::format("reply larger than {} bytes", *options.reply_byte_limit));
  }
  if (code != CURLE_OK) {
    // For a bounded body, stopping at the limit is an expected end, so the response is returned
    // with `body_over_limit` set.
    const bool stopped_at_limit = code == CURLE_WRITE_ERROR && response.body_over_limit;
    if (!stopped_at_limit) {
      auto failure = transfer.abort_reason.value_or(failure_text(code, detail.data()));
      // Once the head has arrived, a bounded request keeps its status, headers and partial body,
      // and the failure is noted beside them. Before that, or for an unbounded body, there is
      // nothing to return but the error.
      if (!hop.bounded_body || !transfer.head_arrived) return tl::unexpected(std::move(failure));
      response.body_failure = std::move(failure);
    }
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  char* final_url = nullptr;
  // The text belongs to the handle and is copied at once, before another transfer can replace it.
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url != nullptr) {
    response.final_url = final_url;
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    response.content_length = static_cast<std::uint64_t>(length);
  }
  HopResult result{std::move(response), std::nullopt};
  char* redirect = nullptr;
  // libcurl gives the target as an absolute URL even when Location was relative. A 302 without a
  // Location has none, so it reaches the caller as the final response.
  if (policy_follows && is_followed_status(status) &&
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr) {
    result.redirect_target = redirect;
  }
  return result;
}

// CR or LF would end the header line and start one of the text's own; NUL would cut it.
bool breaks_header_line(std::string_view text) {
  // The length of 3 is given because a view built from the literal alone would end at the NUL and
  // leave it out of the search.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The first header built from the caller's text that cannot be sent as one line, as the refusal.
std::optional<std::string> unsendable_header(const HttpRequest& request, std::string_view user_agent) {
  const auto refusal = [](std::string_view name) {
    return fmt::format("header {} holds a line break or NUL and was not sent", name);
  };
  for (const auto& [name, value] : request.headers) {
    if (breaks_header_line(name)) return refusal("name");
    if (breaks_header_line(value)) return refusal(name);
  }
  if (request.bearer_token && breaks_header_line(*request.bearer_token)) return refusal("Authorization");
  if (breaks_header_line(user_agent)) return refusal("User-Agent");
  return std::nullopt;
}

}  // namespace

// Everything that can be refused locally is checked before the first connection. The loop then
// ends with a response that has no redirect target, a refusal by the policy or a failed hop.
support::Expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) {
  if (auto refusal = unsendable_header(request, options_.user_agent)) return tl::unexpected(std::move(*refusal));
  auto url = url_with_query(request.url, request.query);
  if (!url) return tl::unexpected(std::move(url.error()));

  // Builds the complete list each time, because the token has to be left out again when a redirect
  // changes the host.
  const auto headers_for = [&request](bool with_bearer) -> support::Expected<HeaderList, std::string> {
    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
      if (!headers.add(name + ": " + value)) return tl::unexpected(std::string("out of memory"));
    }
    if (with_bearer && request.bearer_token && !headers.add("Authorization: Bearer " + *request.bearer_token)) {
      return tl::unexpected(std::string("out of memory"));
    }
    // A body is sent at once instead of after a "100 Continue" round trip.
    if (!headers.add("Expect:")) return tl::unexpected(std::string("out of memory"));
    return headers;
  };
  auto headers = headers_for(true);
  if (!headers) return tl::unexpected(std::move(headers.error()));

  const auto total = request.timeout.value_or(options_.total_timeout);
  std::optional<Clock::time_point> deadline;
  // Fixed once for the whole chain. A zero time-out on the request sets no deadline, even when the
  // client has one.
  if (total.count() > 0) deadline = Clock::now() + total;
  // Must be read before the next line moves the URL away.
  const auto first_host = url_host(*url);
  std::string target = std::move(*url);
  HttpMethod method = request.method;
  std::optional<std::string> body = request.body;
  for (int followed = 0;;) {
    auto hop = perform(handle_->curl, options_, {target, method, body, headers->list, request.bounded_body, deadline});
    if (!hop) return tl::unexpected(std::move(hop.error()));
    // Without a policy perform never sets a target, so the first pass returns here and the policy
    // called below is always set.
    if (!hop->redirect_target) return std::move(hop->response);

    ++followed;
    if (auto refusal = options_.redirect_policy(followed, *hop->redirect_target)) {
      return tl::unexpected(fmt::format("redirect refused: {}", *refusal));
    }
    target = std::move(*hop->redirect_target);
    // As browsers do: 303, and 301 or 302 after a POST, continue as a GET without the body.
    const int status = hop->response.status;
    // A 302 after a POST goes on as a GET, while a PUT keeps its method and body after 301 or 302;
    // 307 and 308 change nothing for any method.
    if (status == 303 || ((status == 301 || status == 302) && method == HttpMethod::Post)) {
      method = HttpMethod::Get;
      body.reset();
    }
    // The credentials stay with the host they were given for.
    if (request.bearer_token && url_host(target) != first_host) {
      headers = headers_for(false);
      if (!headers) return tl::unexpected(std::move(headers.error()));
    }
  }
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
    // `out` is empty only before the first pair, as each pair adds at least its "=".
    if (!out.empty()) out += '&';
    out += escape(name);
    out += '=';
    out += escape(value);
  }
  return out;
}

std::string encode_path_segment(std::string_view segment) { return escape(segment); }

// An absolute URL is required: with no flags set, the parser refuses text without a scheme. The
// view is copied because libcurl expects a NUL at its end.
std::optional<std::string> url_host(std::string_view url) {
  CurlUrl parsed;
  if (parsed.url == nullptr) return std::nullopt;
  if (curl_url_set(parsed.url, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(parsed.url, CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::string out(host);
  curl_free(host);
  return out;
}

// The URL goes through the parser even when there are no pairs, so a malformed one is refused
// before any connection is made.
support::Expected<std::string, std::string> url_with_query(std::string_view url, const HttpPairs& query) {
  CurlUrl parsed;
  if (parsed.url == nullptr) return tl::unexpected(std::string("out of memory"));
  if (const CURLUcode code = curl_url_set(parsed.url, CURLUPART_URL, std::string(url).c_str(), 0); code != CURLUE_OK) {
    return tl::unexpected(std::string(curl_url_strerror(code)));
  }
  for (const auto& [name, value] : query) {
    const std::string pair = name + "=" + value;
    // The parser adds "&" where a query already exists and encodes the pair except for its first
    // "=". A URL ending in "?x=1" with the pair q and "a&b" ends in "?x=1&q=a%26b".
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

// The views point at string literals, so they stay valid for the whole run.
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

// 404 gives "404 Not Found", while 599 has no phrase here and gives "599" without a trailing
// space.
std::string status_text(int status) {
  const auto phrase = reason_phrase(status);
  return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

}  // namespace tessellar::support
