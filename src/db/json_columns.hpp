#pragma once

// Lists and maps kept in database columns are compact JSON text. Read back, malformed JSON gives
// no value rather than an error.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessellar::db {

// A compact JSON array of strings.
std::string string_array_json(const std::vector<std::string>& texts);

// The string elements of a JSON array, other elements skipped; none when the text is not a
// JSON array.
std::optional<std::vector<std::string>> parse_string_array(std::string_view text);

// The elements of a JSON array of strings; none when the text is not JSON, not an array, or
// holds an element that is not a string.
std::optional<std::vector<std::string>> parse_only_strings_array(std::string_view text);

}  // namespace tessellar::db
