#include "support/json_text.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/json_spans.hpp"

namespace tessellar::support {

std::string position_suffix(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  return fmt::format(" at line {} column {}", lines + 1, before.size() - line_start);
}

tl::expected<Json, std::string> parse_json(std::string_view text) {
  auto parsed = parse_json_with_spans(text);
  if (!parsed) return tl::unexpected(parsed.error().message + position_suffix(text, parsed.error().offset));
  return std::move(parsed->value);
}

std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string json_quoted(std::string_view text) {
  const bool plain =
      std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
  if (!plain) return dump_compact(Json(std::string(text)));
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.append(1, '"').append(text).append(1, '"');
  return quoted;
}

}  // namespace tessellar::support
