#include "db/text_rules.hpp"

#include <algorithm>
#include <cstdint>

namespace tessellar::db {

std::size_t count_characters(std::string_view text) {
  // Every byte that is not a continuation byte (10xxxxxx) starts a scalar value.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<std::uint8_t>(c) & 0xC0) != 0x80; }));
}

}  // namespace tessellar::db
