/*
 * Writes string lists as compact JSON and reads them back through one shared parser, which gives
 * no value for text that is not a JSON array.
 */
#include "db/json_columns.hpp"

#include <nlohmann/json.hpp>

#include "support/json_text.hpp"

namespace tessellar::db {
namespace {

std::optional<support::Json> parse_array(std::string_view text) {
  // The false switches exceptions off, so broken text yields a discarded value instead of
  // throwing.
  auto value = support::Json::parse(text, nullptr, false);
  if (!value.is_array()) return std::nullopt;  // a parse failure is "discarded", not an array
  return value;
}

}  // namespace

std::string string_array_json(const std::vector<std::string>& texts) {
  return support::dump_compact(support::Json(texts));
}

std::optional<std::vector<std::string>> parse_string_array(std::string_view text) {
  auto array = parse_array(text);
  if (!array) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : *array) {
    // ["a", 1, "b"] gives a and b here, while parse_only_strings_array gives no value for it.
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::string>> parse_only_strings_array(std::string_view text) {
  auto array = parse_array(text);
  if (!array) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : *array) {
    if (!element.is_string()) return std::nullopt;
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace tessellar::db
