#pragma once

// Downloads a lab bundle from a lab's web server with one conditional GET, checks that it is a
// usable text bundle of the lab kind and answers its normalized text with what the next
// conditional request and the display need. It writes nothing and keeps no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "support/http_client.hpp"
#include "support/json_codec.hpp"

namespace tessellar::synchronize {

inline constexpr std::string_view kLabFetchUserAgent = "Tessellar-lab-sync/1";
inline constexpr int kLabFetchRedirectLimit = 4;

struct FetchLabConfigPayload {
  std::string url;
  std::optional<std::string> if_none_match;
  std::optional<std::string> if_modified_since;
};

struct FetchLabConfigResult {
  std::string source_url;  // the final URL after redirects, serialized by the URL parser
  bool not_modified = false;
  std::optional<std::string> vqs_text;  // normalized; none after a 304
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::string> content_sha256;  // of vqs_text
  std::uint64_t content_length = 0;           // body bytes as received
  std::optional<std::string> kind;
  std::optional<std::string> exported_at;
  std::optional<std::uint32_t> environment_count;
  std::optional<std::uint32_t> template_count;
  std::vector<std::string> warnings;
};

// Blocks for the whole download; callers run it on the blocking pool.
error::Result<FetchLabConfigResult> fetch_lab_config(FetchLabConfigPayload payload);

// "http" and "https", in any letter case.
bool is_allowed_scheme(std::string_view scheme);

// The first value of the header when it is printable ASCII (TAB allowed) and not blank, trimmed.
std::optional<std::string> header_string(const support::HttpPairs& headers, std::string_view name);

// Drops a leading byte-order mark and makes line ends LF; a text blank after the mark is refused.
error::Result<std::string> normalize_vqs_text(std::string_view text);

}  // namespace tessellar::synchronize

TESSELLAR_JSON_CODEC(tessellar::synchronize::FetchLabConfigPayload);
TESSELLAR_JSON_CODEC(tessellar::synchronize::FetchLabConfigResult);
