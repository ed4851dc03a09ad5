/*
 * Turns URL text into its parts, or into a form fit for display, with libcurl doing the parsing.
 * Both entry points first get an owning handle from the same helper, so a text is accepted or
 * refused alike in each. They then read the handle back piece by piece, and the handle is freed
 * when the function returns.
 */
#include "support/url.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "support/expected.hpp"

namespace tessellar::support {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

support::Expected<UrlHandle, std::string> parse(std::string_view text) {
  UrlHandle url(curl_url(), curl_url_cleanup);
  if (!url) return tl::unexpected(std::string("out of memory"));
  // The flag admits schemes that libcurl cannot transfer. No default scheme is requested, so a
  // text such as "example.com/a" is an error.
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return tl::unexpected(std::string(curl_url_strerror(code)));
  return url;
}

// The part's text, or none when the URL lacks it.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

support::Expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text) {
  auto url = parse(text);
  if (!url) return tl::unexpected(std::move(url.error()));
  ParsedUrl parsed;
  parsed.scheme = part(url->get(), CURLUPART_SCHEME).value_or("");
  parsed.host = part(url->get(), CURLUPART_HOST).value_or("");
  parsed.path = part(url->get(), CURLUPART_PATH).value_or("/");
  parsed.serialized = part(url->get(), CURLUPART_URL).value_or(std::string(text));
  return parsed;
}

std::string url_for_display(std::string_view text) {
  auto url = parse(text);
  if (!url) return "<invalid URL>";
  for (const CURLUPart secret :
       {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
    curl_url_set(url->get(), secret, nullptr, 0);
  }
  return part(url->get(), CURLUPART_URL).value_or("<invalid URL>");
}

bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "[::1]" || host == "localhost"; }

}  // namespace tessellar::support
