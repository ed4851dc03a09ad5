/*
 * Runs one blocking HTTP GET through libcurl and hands a 2xx body to the caller's sink while it
 * arrives. http_get sets up an easy handle and shares one Transfer on its stack with the callbacks
 * that libcurl runs inside curl_easy_perform. A callback can only tell libcurl to stop, so it
 * leaves its reason in the Transfer, and http_get turns that into the answer afterwards. Two of
 * the callbacks, one before each lookup and one at each socket, keep a loopback request on this
 * machine across redirects too.
 */
#include "shell/updater/update_http.hpp"

#include <array>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "shell/updater/update_url.hpp"
#include "support/expected.hpp"
#include "support/url.hpp"

namespace tessellar::updater {
namespace {

// The pointers are borrowed from http_get's arguments and locals, so a Transfer is valid only
// during that one call.
struct Transfer {
  CURL* handle = nullptr;
  const HttpGet* request = nullptr;
  const BodySink* sink = nullptr;
  HttpResponseHead head;
  bool head_read = false;
  std::uint64_t received = 0;
  std::optional<std::string> body_error;       // why the write callback stopped the transfer
  bool skipped = false;                        // the status is outside 2xx: the body is not wanted
  bool loopback_only = false;                  // a test server's request: it never leaves the machine
  std::optional<std::string> refused_address;  // a host or an address off the machine
};

// A long because curl_easy_setopt is variadic and reads this option as a long; a plain int would
// be passed with the wrong type.
constexpr long kMaxRedirects = 3;

bool is_loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(ipv4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&ipv6->sin6_addr) != 0;
  }
  return false;
}

// Before a name is looked up: for a test server's request, even the lookup of a host that a
// redirect names must not leave the machine.
int before_lookup(void*, void*, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.loopback_only) return 0;
  // After a redirect the effective URL is the new one, so each hop is judged by its own host. The
  // string belongs to the handle and must not be freed. A URL that does not parse is refused like
  // a foreign host.
  char* url = nullptr;
  curl_easy_getinfo(transfer.handle, CURLINFO_EFFECTIVE_URL, &url);
  const auto origin = url != nullptr ? absolute_url_origin(url) : std::nullopt;
  if (origin && support::is_loopback_host(origin->host)) return 0;
  transfer.refused_address = origin ? origin->host : std::string(url != nullptr ? url : "");
  return 1;
}

// Judges the numeric address after the lookup, which catches a loopback name that resolves to
// somewhere else. A single refusal fails the whole request, since http_get checks refused_address
// before it looks at libcurl's result.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.loopback_only && !is_loopback(&address->addr)) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* raw = address->family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr);
    ::inet_ntop(address->family, raw, text.data(), text.size());
    transfer.refused_address = text.data();
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the connection from being inherited by programs this process starts.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Fills the head once, at the first body chunk or after the transfer when there was no body, so
// the sink and the caller see the same head. libcurl gives a length of -1 when it is unknown,
// which leaves content_length empty.
void read_head(Transfer& transfer) {
  if (transfer.head_read) return;
  transfer.head_read = true;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &transfer.head.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    transfer.head.content_length = static_cast<std::uint64_t>(length);
  }
}

bool successful(long status) { return status >= 200 && status < 300; }

std::string too_large(const Transfer& transfer) {
  return fmt::format("the answer of {} is larger than {} bytes", transfer.request->url,
                     transfer.request->max_body_bytes);
}

// libcurl takes a return value other than the chunk's length as a failure and ends the transfer.
// The status is tested before the size, so a huge error page counts as skipped and not as too
// large.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  read_head(transfer);
  if (!successful(transfer.head.status)) {
    transfer.skipped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // A Content-Length over the limit stops the transfer before the sink gets anything. Without that
  // header the count decides: with a limit of 100 and two chunks of 60, the sink gets the first,
  // and the second makes 120 and is dropped.
  const std::uint64_t limit = transfer.request->max_body_bytes;
  transfer.received += length;
  if ((transfer.head.content_length && *transfer.head.content_length > limit) || transfer.received > limit) {
    transfer.body_error = too_large(transfer);
    return CURL_WRITEFUNC_ERROR;
  }
  if (auto taken = (*transfer.sink)(transfer.head, std::string_view(data, length)); !taken) {
    transfer.body_error = taken.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

}  // namespace

support::Expected<HttpResponseHead, std::string> http_get(const HttpGet& request, const BodySink& sink) {
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return tl::unexpected(std::string("the HTTP client did not start"));
  Transfer transfer;
  transfer.handle = handle.get();
  transfer.request = &request;
  transfer.sink = &sink;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  const std::string accept = "Accept: " + request.accept;
  // libcurl keeps only a pointer to the header list, as it does for error_text and transfer, so
  // all of them must live until curl_easy_perform returns.
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, accept.c_str()),
                                                                            curl_slist_free_all);
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  // Stricter than the first address, which may be plain http: a redirect to http fails even from a
  // loopback server.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  const auto origin = absolute_url_origin(request.url);
  transfer.loopback_only = origin && support::is_loopback_host(origin->host);
  // A test server is reached directly, never through a proxy of the environment.
  if (transfer.loopback_only) curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_RESOLVER_START_FUNCTION, before_lookup);
  curl_easy_setopt(h, CURLOPT_RESOLVER_START_DATA, &transfer);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &transfer);
  if (request.stall_bytes_per_second > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.stall_bytes_per_second);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_window.count()));
  }
  // Keeps libcurl from using signals for its timeouts, which is needed when transfers run on
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  // An answer without a body, such as a 204, never reaches on_body, so its head is read here.
  read_head(transfer);
  // The recorded reasons come before libcurl's own code, which for a stopped transfer would only
  // name a generic write or connect failure.
  if (transfer.body_error) return tl::unexpected(*transfer.body_error);
  if (transfer.refused_address) {
    return tl::unexpected(fmt::format("{}: a test server's request may not leave this machine (to {})", request.url,
                                      *transfer.refused_address));
  }
  // Must precede the test of the code: stopping the body of a 404 makes libcurl report an error,
  // yet the caller is to get the head with its status.
  if (transfer.skipped) return transfer.head;
  if (code != CURLE_OK) {
    const std::string reason = error_text[0] != '\0' ? error_text.data() : curl_easy_strerror(code);
    return tl::unexpected(fmt::format("{}: {}", request.url, reason));
  }
  // Compares bytes as they were sent, which holds because no automatic decompression is turned on;
  // with it, received would count decoded bytes and differ from the header.
  if (successful(transfer.head.status) && transfer.head.content_length &&
      transfer.received != *transfer.head.content_length) {
    return tl::unexpected(fmt::format("{}: the body has {} of its {} bytes", request.url, transfer.received,
                                      *transfer.head.content_length));
  }
  return transfer.head;
}

}  // namespace tessellar::updater
