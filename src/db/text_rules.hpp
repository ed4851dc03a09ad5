#pragma once

#include <cstddef>
#include <string_view>

namespace tessellar::db {

// The number of Unicode scalar values of UTF-8 text: the length limits of stored texts count
// characters, as SQLite's length() does, not bytes.
std::size_t count_characters(std::string_view text);

}  // namespace tessellar::db
