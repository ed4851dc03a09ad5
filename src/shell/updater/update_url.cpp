/*
 * Parses update addresses with libcurl's URL parser, decides which of them may be fetched and
 * fills in their placeholders. address_refusal builds its verdict on absolute_url_origin, so both
 * compare lower-case schemes and hosts.
 */
#include "shell/updater/update_url.hpp"

#include <memory>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "support/text.hpp"
#include "support/url.hpp"

namespace tessellar::updater {
namespace {

// libcurl allocates the part, so it is copied and then released with curl_free. A part the URL
// lacks gives nullopt.
std::optional<std::string> url_part(CURLU* handle, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, 0) != CURLUE_OK) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

// The search resumes behind the inserted text, so a value that contains `from` is not replaced
// again and the loop ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::optional<UrlOrigin> absolute_url_origin(std::string_view text) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  const std::string url(text);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  return UrlOrigin{support::to_ascii_lower(*scheme),
                   support::to_ascii_lower(url_part(handle.get(), CURLUPART_HOST).value_or(""))};
}

std::optional<std::string> address_refusal(std::string_view url) {
  const auto origin = absolute_url_origin(url);
  if (!origin) return "the update address `" + std::string(url) + "` is not an absolute URL";
  if (origin->scheme == "https") return std::nullopt;
  if (origin->scheme == "http" && support::is_loopback_host(origin->host)) return std::nullopt;
  return "the update address `" + std::string(url) + "` does not use https";
}

std::string fill_placeholders(std::string url, const PlaceholderValues& values) {
  const std::vector<std::pair<std::string_view, const std::string*>> names = {
      {"current_version", &values.current_version},
      {"target", &values.target},
      {"arch", &values.arch},
      {"bundle_type", &values.bundle_type}};
  for (const auto& [name, value] : names) {
    // Both letter cases of the encoded braces are listed because the search is case-sensitive.
    for (const auto& [open, close] : {std::pair{"{{", "}}"}, {"%7B%7B", "%7D%7D"}, {"%7b%7b", "%7d%7d"}}) {
      replace_all(url, std::string(open) + std::string(name) + close, *value);
    }
  }
  return url;
}

}  // namespace tessellar::updater
