/*
 * Lists, inserts and updates custom environment templates. Both writes pass through bind_template,
 * which trims and checks the record and binds one shared parameter list, so the two SQL texts must
 * number their parameters alike. Listing turns the JSON columns back into lists and maps and
 * tolerates malformed text. The translation maps use one pair of functions for both directions,
 * with NULL standing for no map.
 */
#include "db/conda/conda_template.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "db/json_columns.hpp"
#include "db/text_rules.hpp"
#include "support/expected.hpp"
#include "support/json_record.hpp"
#include "support/json_text.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace tessellar::db::conda {
namespace {

constexpr std::size_t kMaxNameCharacters = 64;
constexpr std::size_t kMaxDescriptionCharacters = 500;
// Matched as whole strings after trimming, so " 3.11 " passes and "3.11.4" is refused.
constexpr std::array<std::string_view, 3> kPythonVersions{"3.10", "3.11", "3.12"};

// read_template takes these columns by position, 0 to 6.
constexpr std::string_view kListActive =
    "SELECT template_id, name, description, python_version, package_names_json, names_i18n_json, "
    "descriptions_i18n_json FROM v_conda_templates_active WHERE is_custom = 1 ORDER BY created_at_ms ASC, id ASC";

// ?10 is used twice, so a new row starts with equal creation and update times.
constexpr std::string_view kInsert =
    "INSERT INTO conda_templates (template_id, name, description, python_version, package_names_json, "
    "names_i18n_json, descriptions_i18n_json, package_count, total_size_mb, is_custom, created_at_ms, "
    "updated_at_ms, archived_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1, ?10, ?10, NULL)";

// The numbering follows the insert, which is why the id in the WHERE clause is ?1. The creation
// time is left alone, so an edit does not move the template in the list.
constexpr std::string_view kUpdate =
    "UPDATE conda_templates SET name = ?2, description = ?3, python_version = ?4, package_names_json = ?5, "
    "names_i18n_json = ?6, descriptions_i18n_json = ?7, package_count = ?8, total_size_mb = ?9, "
    "updated_at_ms = ?10 WHERE template_id = ?1 AND is_custom = 1 AND archived_at_ms IS NULL";

// Expects text that is already trimmed. The limit is inclusive and counts characters, not bytes: a
// name of 64 passes and one of 65 fails.
bool is_valid_text(std::string_view trimmed, std::size_t max_characters) {
  return !trimmed.empty() && count_characters(trimmed) <= max_characters;
}

// Checks the record and binds the ten parameters shared by the insert and the update; the
// failure texts start with the operation's own prefix.
Result<Statement> bind_template(Connection& conn, std::string_view sql, std::string_view failure_prefix,
                                const StoredCustomTemplate& stored, std::uint32_t package_count, double total_size_mb,
                                std::chrono::system_clock::time_point now) {
  // Joins the prefix and the reason, giving for example "落盘失败：name 无效".
  auto refuse = [&](std::string_view what) {
    return error::fail(AppError::database(fmt::format("{}{}", failure_prefix, what)));
  };
  const auto id = support::trim_unicode(stored.id);
  const auto name = support::trim_unicode(stored.name);
  const auto description = support::trim_unicode(stored.description);
  const auto python_version = support::trim_unicode(stored.python_version);
  if (id.empty()) return refuse("template_id 为空");
  if (!is_valid_text(name, kMaxNameCharacters)) return refuse("name 无效");
  if (!is_valid_text(description, kMaxDescriptionCharacters)) return refuse("description 无效");
  if (std::find(kPythonVersions.begin(), kPythonVersions.end(), python_version) == kPythonVersions.end()) {
    return refuse("python_version 无效");
  }
  // Only an empty list is refused; the entries themselves are not checked, nor is package_count
  // compared with their number.
  if (stored.package_names.empty()) return refuse("package_names 为空");

  auto statement = conn.prepare(sql);
  if (!statement) return statement;
  // A negative or non-finite size is stored as 0 and does not refuse the template, unlike the text
  // checks above.
  const bool size_is_sound = std::isfinite(total_size_mb) && total_size_mb >= 0.0;
  // The argument order fixes ?1 to ?10: the package list is ?5, the two maps are ?6 and ?7, and
  // the time is ?10.
  statement->bind_all(id, name, description, python_version, string_array_json(stored.package_names),
                      serialize_optional_i18n(stored.names), serialize_optional_i18n(stored.descriptions),
                      package_count, size_is_sound ? total_size_mb : 0.0,
                      static_cast<std::int64_t>(support::unix_millis(now)));
  return statement;
}

// A package list that does not parse reads as empty, so one damaged row does not fail the whole
// listing.
StoredCustomTemplate read_template(RowReader& row) {
  const auto package_names_json = row.text(4);
  const auto names_json = row.optional_text(5);
  const auto descriptions_json = row.optional_text(6);
  return StoredCustomTemplate{
      .id = row.text(0),
      .name = row.text(1),
      .description = row.text(2),
      .python_version = row.text(3),
      .package_names = parse_only_strings_array(package_names_json).value_or(std::vector<std::string>{}),
      .names = parse_optional_i18n(names_json),
      .descriptions = parse_optional_i18n(descriptions_json),
  };
}

}  // namespace

Result<std::vector<StoredCustomTemplate>> list_active(Connection& conn) {
  auto statement = conn.prepare(kListActive);
  if (!statement) return error::fail(statement.error());
  return collect_rows(*statement, read_template);
}

Result<void> insert_custom(Connection& conn, const StoredCustomTemplate& stored, std::uint32_t package_count,
                           double total_size_mb, std::chrono::system_clock::time_point now) {
  // A refused record skips the lambda, so nothing is run and the refusal is returned as it is.
  return bind_template(conn, kInsert, "落盘失败：", stored, package_count, total_size_mb, now)
      .and_then([](Statement statement) -> tl::expected<void, error::AppError> { return statement.run(); });
}

Result<bool> update_custom(Connection& conn, const StoredCustomTemplate& stored, std::uint32_t package_count,
                           double total_size_mb, std::chrono::system_clock::time_point now) {
  // The change count is read straight after the update, before another statement can replace it.
  // SQLite counts matched rows, so saving identical values still gives true.
  return bind_template(conn, kUpdate, "更新失败：", stored, package_count, total_size_mb, now)
      .and_then([](Statement statement) -> tl::expected<void, error::AppError> { return statement.run(); })
      .map([&conn] { return conn.changes() != 0; });
}

std::optional<LocaleMap> parse_optional_i18n(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = support::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  // The last argument turns exceptions off; malformed text then gives a discarded value, which
  // fails the object test below.
  const auto value = support::Json::parse(trimmed, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  LocaleMap map;
  for (const auto& [key, entry] : value.items()) {
    // One entry that is not a string rejects the whole map, so {"en": "A", "zh": 1} gives no map,
    // not a partial one.
    if (!entry.is_string()) return std::nullopt;
    map.insert_or_assign(key, entry.get<std::string>());
  }
  return map;
}

std::optional<std::string> serialize_optional_i18n(const std::optional<LocaleMap>& map) {
  // An empty map is written as NULL and therefore reads back as no map, while a stored "{}" would
  // read back as an empty one.
  if (!map || map->empty()) return std::nullopt;
  return support::dump_compact(support::to_json(*map));
}

}  // namespace tessellar::db::conda
