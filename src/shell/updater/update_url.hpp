#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessellar::updater {

// Scheme and host of an absolute URL, both lower-case.
struct UrlOrigin {
  std::string scheme;
  std::string host;
};

// nullopt when the text is not an absolute URL.
std::optional<UrlOrigin> absolute_url_origin(std::string_view text);

// Why the updater will not fetch from this address, or nullopt. Only https is fetched, and
// plain http to this machine's loopback address, which is where test servers listen.
std::optional<std::string> address_refusal(std::string_view url);

// What the placeholders of an update address stand for.
struct PlaceholderValues {
  std::string current_version;
  std::string target;  // the system name
  std::string arch;    // the processor name
  std::string bundle_type;
};

// The address with "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}"
// replaced, in their plain and percent-encoded forms.
std::string fill_placeholders(std::string url, const PlaceholderValues& values);

}  // namespace tessellar::updater
