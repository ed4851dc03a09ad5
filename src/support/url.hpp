#pragma once

// Absolute URLs read and written by libcurl's URL parser.

#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tessellar::support {

struct ParsedUrl {
  std::string scheme;  // lower-case
  std::string host;    // empty when the URL has none
  std::string path;    // as the URL writes it (percent-encoded); "/" at least
  // The parser's serialized form of the whole URL.
  std::string serialized;
};

// Reads an absolute URL of any scheme (callers decide which they allow), or gives the parser's
// complaint.
support::Expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text);

// Whether a URL's host (as ParsedUrl holds it) names this machine's loopback address, where
// test servers listen.
bool is_loopback_host(std::string_view host);

// The URL without user name, password, query and fragment, where tokens and passwords travel: the
// form that logs and messages show. A text that does not parse is shown as "<invalid URL>".
std::string url_for_display(std::string_view url);

}  // namespace tessellar::support
