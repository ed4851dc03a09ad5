#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessellar::db {

// Removes leading and trailing Unicode white space (the ideographic space included) from UTF-8
// text. Stored identifiers and names are trimmed this way before they are written or looked up.
std::string_view trim_unicode(std::string_view text);

// The number of Unicode scalar values of UTF-8 text: the length limits of stored texts count
// characters, as SQLite's length() does, not bytes.
std::size_t count_characters(std::string_view text);

}  // namespace tessellar::db
