/*
 * Thin entry points over the span-recording parser, the tree's own dump and the streaming writer.
 * Parsing turns a fault's byte offset into a line and column in the message; writing yields
 * compact, indented or quoted text.
 */
#include "support/json_text.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/expected.hpp"
#include "support/json_spans.hpp"
#include "support/json_writer.hpp"

namespace tessellar::support {

std::string position_suffix(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  return fmt::format(" at line {} column {}", lines + 1, before.size() - line_start);
}

support::Expected<Json, std::string> parse_json(std::string_view text) {
  auto parsed = parse_json_with_spans(text);
  if (!parsed) return tl::unexpected(parsed.error().message + position_suffix(text, parsed.error().offset));
  // Only the tree is handed on; the spans are discarded.
  return std::move(parsed->value);
}

std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void append_json_quoted(std::string& out, std::string_view text) { JsonWriter(out).string(text); }

std::string json_quoted(std::string_view text) {
  std::string quoted;
  // Two extra bytes for the quotes; escapes may still make it grow.
  quoted.reserve(text.size() + 2);
  append_json_quoted(quoted, text);
  return quoted;
}

}  // namespace tessellar::support
