/*
 * Pulls the version and the body out of a text whose "#" lines come before its other content.
 * split_lines cuts the text into views of the caller's buffer, which must outlive them;
 * find_marker_version and body_text each scan those lines from the start and need no particular
 * order. Both see the same boundary, the first line that is neither blank nor a comment.
 */
#include "support/comment_header.hpp"

#include <algorithm>
#include <limits>

#include "support/text.hpp"

namespace tessellar::support {
namespace {

// An optional "+" and decimal digits, at most 4294967295.
std::optional<std::uint32_t> parse_version(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is:
    // 4294967296 is refused at its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // A CR at the very end of the text stays: "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::uint32_t> find_marker_version(const std::vector<std::string_view>& lines,
                                                 const MarkerSyntax& syntax) {
  const std::string strict_prefix = to_ascii_lower(syntax.strict_prefix);
  constexpr std::string_view loose_prefix = "generated-by:";
  for (const auto line : lines) {
    const auto content = trim_unicode_start(line);
    if (content.starts_with('#')) {
      const auto comment = to_ascii_lower(trim_unicode(content.substr(1)));
      // Tested before the loose form, which a strict marker may match too: an unreadable version
      // gives none here but the default there.
      if (comment.starts_with(strict_prefix)) {
        return parse_version(trim_unicode(std::string_view(comment).substr(strict_prefix.size())));
      }
      if (comment.starts_with(loose_prefix) && comment.find("tessellar") != std::string::npos) {
        const auto key = comment.find(syntax.format_key);
        if (key == std::string::npos) return syntax.loose_default_version;
        // All text after the key must be the number, so "3 beta" gives the default, not 3.
        return parse_version(trim_unicode(std::string_view(comment).substr(key + syntax.format_key.size())))
            .value_or(syntax.loose_default_version);
      }
    } else if (!content.empty()) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string body_text(const std::vector<std::string_view>& lines) {
  const auto first = std::find_if(lines.begin(), lines.end(), [](std::string_view line) {
    const auto content = trim_unicode_start(line);
    return !content.empty() && !content.starts_with('#');
  });
  std::string body;
  for (auto line = first; line != lines.end(); ++line) {
    // LF goes between lines only, so a final LF of the text is not restored.
    if (line != first) body += '\n';
    body.append(*line);
  }
  return body;
}

}  // namespace tessellar::support
