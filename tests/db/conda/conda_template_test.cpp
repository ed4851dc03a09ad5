/*
 * Saves custom templates with insert_custom and update_custom and checks them through list_active
 * or the raw columns. Both writers trim and validate the fields before touching the table, and
 * each puts its own wording in front of the problem. An update reports by a bool whether it found
 * an unarchived row, while reading is lenient and turns malformed JSON into empty or absent
 * values. Archived rows are hidden from the list and from updates.
 */
#include "db/conda/conda_template.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "db/sqlite_probe.hpp"

namespace tessellar::db::conda {
namespace {

using testing::exec;
using testing::scalar;

using testing::Clock;
using testing::kT0;

// A template that passes validation, so a test can spoil one field and know which one caused the
// refusal.
StoredCustomTemplate make_template(std::string id) {
  return StoredCustomTemplate{.id = std::move(id),
                              .name = "Geo",
                              .description = "Geospatial basics",
                              .python_version = "3.11",
                              .package_names = {"gdal", "numpy"},
                              .names = std::nullopt,
                              .descriptions = std::nullopt};
}

class CondaTemplateTable : public ::testing::Test {
 protected:
  void insert(const StoredCustomTemplate& stored, Clock::time_point now = kT0, double size = 1.0) {
    // The package count is an argument of its own and is fixed at 2 here, matching the two
    // packages of make_template.
    auto done = insert_custom(conn_, stored, 2, size, now);
    ASSERT_TRUE(done.has_value()) << done.error().detail;
  }
  std::vector<StoredCustomTemplate> listed() {
    auto rows = list_active(conn_);
    EXPECT_TRUE(rows.has_value()) << rows.error().detail;
    return rows.value_or(std::vector<StoredCustomTemplate>{});
  }
  // Joins the ids in the order the list returns them, so one comparison checks both content and
  // order; no rows give an empty text.
  std::string ids() {
    std::string out;
    for (const auto& row : listed()) out += (out.empty() ? "" : ",") + row.id;
    return out;
  }
  std::string column(std::string_view id, std::string_view expression) {
    return scalar(conn_, fmt::format("SELECT {} FROM conda_templates WHERE template_id = '{}'", expression, id));
  }

  Connection conn_ = testing::open_migrated();
};

TEST_F(CondaTemplateTable, ListsOldestFirstWithInsertionOrderBreakingTies) {
  EXPECT_EQ(ids(), "");
  // Inserted first but five milliseconds younger, so it must come last. The other three share one
  // time, and same-0 stays behind same-2, which rules out sorting by id.
  insert(make_template("late"), kT0 + std::chrono::milliseconds(5));
  insert(make_template("same-1"));
  insert(make_template("same-2"));
  insert(make_template("same-0"));
  EXPECT_EQ(ids(), "same-1,same-2,same-0,late");
}

TEST_F(CondaTemplateTable, StoresTrimmedFieldsAndReadsThemBack) {
  // The id is trimmed too, so the lookups below use it without blanks.
  auto stored = make_template("  custom-geo-1 ");
  stored.name = "\xE3\x80\x80Geo ";
  stored.python_version = " 3.11 ";
  // The keys are stored in byte order, where capitals precede small letters: "Zz", "en-US",
  // "zh-CN".
  stored.names = LocaleMap{{"zh-CN", "地理"}, {"en-US", "Geo"}, {"Zz", "z"}};
  // An empty map is stored as NULL and therefore reads back as nullopt, not as an empty map.
  stored.descriptions = LocaleMap{};
  insert(stored);

  EXPECT_EQ(column("custom-geo-1",
                   "name || '|' || python_version || '|' || package_names_json || '|' || "
                   "names_i18n_json || '|' || coalesce(descriptions_i18n_json, 'NULL')"),
            R"(Geo|3.11|["gdal","numpy"]|{"Zz":"z","en-US":"Geo","zh-CN":"地理"}|NULL)");
  // A new row has equal creation and update times and no archive time.
  EXPECT_EQ(column("custom-geo-1",
                   "package_count || ',' || is_custom || ',' || created_at_ms || ',' || "
                   "updated_at_ms || ',' || coalesce(archived_at_ms, 'NULL')"),
            "2,1,1700000000000,1700000000000,NULL");

  const auto rows = listed();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "custom-geo-1");
  EXPECT_EQ(rows[0].package_names, (std::vector<std::string>{"gdal", "numpy"}));
  EXPECT_EQ(rows[0].names, stored.names);
  EXPECT_EQ(rows[0].descriptions, std::nullopt);
}

TEST_F(CondaTemplateTable, RefusesInvalidFieldsWithTheOperationsOwnText) {
  struct Case {
    std::string_view what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(StoredCustomTemplate&);
    std::string_view problem;
  };
  // The lengths 65 and 501 are each one over the limit. "3.1" is refused although "3.11" begins
  // with it, so a version has to match as a whole.
  const std::vector<Case> cases = {
      {"blank id", [](StoredCustomTemplate& t) { t.id = " \t"; }, "template_id 为空"},
      {"blank name", [](StoredCustomTemplate& t) { t.name = "\xE3\x80\x80"; }, "name 无效"},
      {"name of 65", [](StoredCustomTemplate& t) { t.name = std::string(65, 'n'); }, "name 无效"},
      {"blank description", [](StoredCustomTemplate& t) { t.description = ""; }, "description 无效"},
      {"description of 501", [](StoredCustomTemplate& t) { t.description = std::string(501, 'd'); },
       "description 无效"},
      {"python 3.9", [](StoredCustomTemplate& t) { t.python_version = "3.9"; }, "python_version 无效"},
      {"python 3.1", [](StoredCustomTemplate& t) { t.python_version = "3.1"; }, "python_version 无效"},
      {"no packages", [](StoredCustomTemplate& t) { t.package_names.clear(); }, "package_names 为空"},
  };
  // The id is already stored, so an insert that skipped validation would report a duplicate key,
  // and an update that skipped it would succeed.
  insert(make_template("existing"));
  for (const auto& c : cases) {
    auto stored = make_template("existing");
    c.change(stored);
    auto inserted = insert_custom(conn_, stored, 1, 1.0, kT0);
    ASSERT_FALSE(inserted.has_value()) << c.what;
    EXPECT_EQ(inserted.error().kind, error::ErrorKind::Database);
    EXPECT_EQ(inserted.error().detail, fmt::format("落盘失败：{}", c.problem)) << c.what;
    auto updated = update_custom(conn_, stored, 1, 1.0, kT0);
    ASSERT_FALSE(updated.has_value()) << c.what;
    EXPECT_EQ(updated.error().detail, fmt::format("更新失败：{}", c.problem)) << c.what;
  }
  // None of the refused writes changed the stored row.
  EXPECT_EQ(column("existing", "name"), "Geo");
}

TEST_F(CondaTemplateTable, AcceptsTheLongestNameAndDescriptionCountedInCharacters) {
  auto stored = make_template("long");
  stored.name.clear();
  // The character takes three bytes in UTF-8, so the name is 192 bytes long but 64 characters,
  // exactly at the limit.
  for (int i = 0; i < 64; ++i) stored.name += "名";
  stored.description = std::string(500, 'd');
  insert(stored);
  EXPECT_EQ(column("long", "length(name) || ',' || length(description)"), "64,500");
}

TEST_F(CondaTemplateTable, CorrectsAnUnsoundTotalSizeToZero) {
  // Sizes that are negative, infinite or NaN are stored as 0, and the insert still succeeds.
  const std::vector<std::pair<double, std::string>> cases = {
      {-1.0, "0.0"},  {std::numeric_limits<double>::infinity(), "0.0"}, {std::nan(""), "0.0"}, {0.0, "0.0"},
      {12.5, "12.5"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto id = "size-" + std::to_string(i);
    insert(make_template(id), kT0, cases[i].first);
    EXPECT_EQ(column(id, "total_size_mb"), cases[i].second) << cases[i].first;
  }
}

TEST_F(CondaTemplateTable, AnIdStoredInAnotherLetterCaseIsRefusedByTheTable) {
  insert(make_template("custom-a"));
  // Ids are unique without regard to letter case. A second insert does not overwrite the first,
  // and the database's message is passed on without a prefix.
  auto again = insert_custom(conn_, make_template("CUSTOM-A"), 1, 1.0, kT0);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, error::ErrorKind::Database);
  EXPECT_EQ(again.error().detail, "UNIQUE constraint failed: conda_templates.template_id");
}

TEST_F(CondaTemplateTable, UpdatesOnlyAStoredTemplateThatIsNotArchived) {
  insert(make_template("custom-a"));
  insert(make_template("custom-b"));
  // Any listed row has NULL in this column; setting a number archives the template.
  exec(conn_, "UPDATE conda_templates SET archived_at_ms = 1 WHERE template_id = 'custom-b'");

  // The id is trimmed and matched without letter case. The stored spelling stays "custom-a", as
  // the list shows at the end.
  auto changed = make_template(" CUSTOM-A ");
  changed.name = "Renamed";
  changed.package_names = {"rasterio"};
  changed.names = LocaleMap{{"en-US", "Renamed"}};
  const auto later = kT0 + std::chrono::seconds(1);
  // Comparing with true requires both success and a changed row. The creation time stays, while
  // the update time moves on by 1000 ms.
  EXPECT_EQ(update_custom(conn_, changed, 1, 3.5, later), true);
  EXPECT_EQ(column("custom-a",
                   "name || '|' || package_names_json || '|' || names_i18n_json || '|' || "
                   "package_count || '|' || total_size_mb || '|' || created_at_ms || '|' || updated_at_ms"),
            R"(Renamed|["rasterio"]|{"en-US":"Renamed"}|1|3.5|1700000000000|1700000001000)");

  // An archived or unknown id gives false, not an error, and the archived row keeps its old update
  // time.
  EXPECT_EQ(update_custom(conn_, make_template("custom-b"), 1, 1.0, later), false);
  EXPECT_EQ(update_custom(conn_, make_template("missing"), 1, 1.0, later), false);
  EXPECT_EQ(column("custom-b", "updated_at_ms"), "1700000000000");
  EXPECT_EQ(ids(), "custom-a");
}

TEST_F(CondaTemplateTable, MalformedStoredListsAndMapsReadAsEmptyOrAbsent) {
  insert(make_template("t"));
  // One wrong element empties the whole package list, unlike the lists of the scan cache, which
  // keep their strings. A map with a number as value is absent, but a stored {} reads as an empty
  // map although the writer would have stored NULL.
  exec(conn_,
       "UPDATE conda_templates SET package_names_json = '[\"gdal\", 3]', names_i18n_json = '{\"en-US\": 1}', "
       "descriptions_i18n_json = '{}'");
  const auto rows = listed();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].package_names.empty());
  EXPECT_EQ(rows[0].names, std::nullopt);
  EXPECT_EQ(rows[0].descriptions, LocaleMap{});
}

TEST_F(CondaTemplateTable, WithTheClockBefore1970BothTimesAreZero) {
  // One hour before the epoch would be -3600000 ms; it is raised to 0 here, whereas the scan cache
  // uses 1.
  insert(make_template("t"), Clock::time_point{} - std::chrono::hours(1));
  EXPECT_EQ(column("t", "created_at_ms || ',' || updated_at_ms"), "0,0");
}

TEST(LocaleMapText, ParsesOnlyObjectsOfStrings) {
  // Blank text, broken JSON, other JSON types and a null value all give nullopt. Blanks around an
  // object do no harm, and an empty object is a map, not an absent one.
  const std::vector<std::pair<std::optional<std::string>, std::optional<LocaleMap>>> cases = {
      {std::nullopt, std::nullopt},
      {"  ", std::nullopt},
      {"not json", std::nullopt},
      {"[\"a\"]", std::nullopt},
      {R"({"en-US": null})", std::nullopt},
      {" {} ", LocaleMap{}},
      {R"({"zh-CN":"地理","en-US":"Geo"})", LocaleMap{{"en-US", "Geo"}, {"zh-CN", "地理"}}},
  };
  for (const auto& [text, map] : cases) EXPECT_EQ(parse_optional_i18n(text), map) << text.value_or("(none)");
}

}  // namespace
}  // namespace tessellar::db::conda
