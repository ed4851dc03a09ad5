#pragma once

// Conda channels by their short names: the defaults channel under its repository's URLs, the
// well-known channels wherever a text names them, any other by its URL's last segment; and the
// few channels a portable manifest may name.

#include <optional>
#include <string>
#include <string_view>

namespace tessellar::conda {

// The channels a portable manifest may name, in the order its channel list offers them.
inline constexpr std::string_view kPortableChannels[] = {"conda-forge", "defaults"};

// A package record's channel: "defaults", "conda-forge", "bioconda", "pytorch" when the
// trimmed text names one of them, else its last path segment (trailing "/" removed), else the
// text itself; letter case kept.
std::string normalize_channel(std::string_view channel);

// A channel as a lower-case name: "defaults" for the defaults channel and its repository's
// URLs, "conda-forge" for anything naming it, else the last segment of a URL; may be empty.
std::string lower_channel_name(std::string_view channel);

// The lower-case name when it is one of kPortableChannels; none otherwise.
std::optional<std::string> portable_channel(std::string_view channel);

}  // namespace tessellar::conda
