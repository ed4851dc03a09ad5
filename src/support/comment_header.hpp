#pragma once

// Our text files that open with a block of "#" comment lines, one of which is a generated-by
// marker naming the format version, followed by a JSON body: finding the marker and the body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessellar::support {

struct MarkerSyntax {
  // The marker as written, e.g. "generated-by: Tessellar template-format=", compared in ASCII
  // lower case with the version after it.
  std::string_view strict_prefix;
  // The version key a loose "generated-by: ... tessellar ..." comment may carry, e.g.
  // "template-format=" (lower case).
  std::string_view format_key;
  // The version of a loose marker without a readable version.
  std::uint32_t loose_default_version;
};

// The lines of the text split at LF, one CR right before the LF dropped; text after the last
// LF is a line only when it is not empty.
std::vector<std::string_view> split_lines(std::string_view text);

// The format version named by the first marker line of the leading block of comment and blank
// lines; none when that block has no marker or a strict marker's version does not read.
std::optional<std::uint32_t> find_marker_version(const std::vector<std::string_view>& lines,
                                                 const MarkerSyntax& syntax);

// Every line from the first that is neither blank nor a comment, joined with LF.
std::string body_text(const std::vector<std::string_view>& lines);

}  // namespace tessellar::support
