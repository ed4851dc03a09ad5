#pragma once

// The table layer of the user's custom environment templates (table conda_templates). Each
// operation runs one statement inside whatever transaction its caller opened.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/conda/stored_custom_template.hpp"
#include "db/sqlite.hpp"

namespace tessellar::db::conda {

using tessellar::conda::LocaleMap;
using tessellar::conda::StoredCustomTemplate;

// The custom templates that are not archived, oldest first (insertion order within one
// millisecond).
Result<std::vector<StoredCustomTemplate>> list_active(Connection& conn);

// Checks the trimmed fields ("落盘失败：…") and inserts one row; an id already stored, in any
// letter case, is refused by the table.
Result<void> insert_custom(Connection& conn, const StoredCustomTemplate& stored, std::uint32_t package_count,
                           double total_size_mb,
                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Checks as insert_custom does ("更新失败：…") and rewrites the row of that id; false when no
// custom row that is not archived has it.
Result<bool> update_custom(Connection& conn, const StoredCustomTemplate& stored, std::uint32_t package_count,
                           double total_size_mb,
                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// A stored map column read back: no map for NULL, blank or malformed text.
std::optional<LocaleMap> parse_optional_i18n(const std::optional<std::string>& text);

// A map for its column: NULL (no text) when absent or empty, else compact JSON.
std::optional<std::string> serialize_optional_i18n(const std::optional<LocaleMap>& map);

}  // namespace tessellar::db::conda
