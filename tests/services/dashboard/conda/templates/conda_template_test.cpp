/*
 * Checks that custom conda templates are created, changed, removed and listed as intended, first
 * through pure helpers for locale texts, package names and ids, then through the service on a real
 * database. The fixture hands a connection to one service call at a time. Many tests write through
 * the service and read the rows back through the storage layer, while others insert rows directly
 * and look at the listing, so stored data and displayed data are checked apart. gtest builds a new
 * fixture object for each test, so the database is opened again and rows from one test do not
 * reach the next.
 */
#include "services/dashboard/conda/templates/conda_template.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>

#include "db/conda/conda_template.hpp"
#include "db/db_state.hpp"
#include "services/dashboard/conda/catalogue/geo_catalog.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

using error::ErrorKind;

// Custom templates in a real database file of the test's HOME.
class CustomTemplates : public ::testing::Test {
 protected:
  // Returns whatever the work returns, so one helper serves calls that give a summary, a bool, a
  // listing or a list of rows.
  template <class Work>
  auto with_conn(Work&& work) {
    return state_.with_conn(std::forward<Work>(work));
  }

  error::Result<CondaTemplateSummary> create(CreateCondaTemplatePayload payload) {
    return with_conn([&](db::Connection& conn) { return create_conda_template(conn, payload); });
  }
  // For tests that need a template to exist already. The text after << is evaluated only when the
  // expectation fails, so error() is not read on a success. A failed create is recorded and gives
  // an empty summary, and the test goes on.
  CondaTemplateSummary created(std::string name, std::optional<std::string> language = std::nullopt,
                               std::vector<std::string> packages = {"gdal"}) {
    auto summary = create({std::move(name), "描述", "3.11", std::move(packages), std::move(language)});
    EXPECT_TRUE(summary.has_value()) << summary.error().detail;
    return summary.value_or(CondaTemplateSummary{});
  }
  error::Result<CondaTemplateSummary> update(UpdateCondaTemplatePayload payload) {
    return with_conn([&](db::Connection& conn) { return update_conda_template(conn, payload); });
  }
  error::Result<bool> remove(std::string id) {
    return with_conn([&](db::Connection& conn) { return delete_conda_template(conn, {std::move(id)}); });
  }
  // Gives an empty list after recording the failure, so an unexpected error shows up as a test
  // failure here and not first in a later comparison.
  std::vector<CondaTemplateSummary> listed(std::optional<std::string> language) {
    auto listing = with_conn([&](db::Connection& conn) { return list_conda_templates_from_db(conn, language); });
    EXPECT_TRUE(listing.has_value()) << listing.error().detail;
    return listing ? listing->templates : std::vector<CondaTemplateSummary>{};
  }
  // Reads the rows below the service, without its locale picking or catalogue lookup, so a test
  // sees the plain name and the maps exactly as the storage layer returns them.
  std::vector<StoredCustomTemplate> stored() {
    return with_conn([](db::Connection& conn) { return db::conda::list_active(conn); }).value();
  }
  // Writes a row past the checks of the service, which allows states that create would not
  // produce, such as a template without locale maps or a package name in capitals. The ASSERT
  // leaves only this helper; the calling test continues after a failure.
  void store(const StoredCustomTemplate& row) {
    ASSERT_TRUE(with_conn([&](db::Connection& conn) { return db::conda::insert_custom(conn, row, 1, 0.0); }));
  }

  db::DbState state_ = db::DbState::open_at(testing::make_temp_dir("db") / "tessellar.db").value();
};

// Checks the error kind together with the refusal, then hands the text to the caller for
// comparison. An accepted request gives a marker text that matches no expected message, so error()
// is not read on a result that holds a value.
std::string refusal(const error::Result<CondaTemplateSummary>& result) {
  EXPECT_FALSE(result.has_value());
  if (result) return "(accepted)";
  EXPECT_EQ(result.error().kind, ErrorKind::Other);
  return result.error().detail;
}

// The requested locale comes first, then other supported ones, then a remaining entry, and last
// the plain text. Blank entries are passed over and the winner is trimmed.
TEST(TemplateLocaleRules, CustomTextsFallBackThroughTheLocalesTheMapAndThePlainText) {
  struct Case {
    std::optional<LocaleMap> map;
    TemplateLocale locale;
    std::string expected;
  };
  // Asking for Spanish with a blank Chinese entry reaches the English "Geo". With just it-IT and
  // de-DE, "Geo DE" is taken although it is written second, so the order in the initializer does
  // not decide. If the entries are all blank, the plain text is used.
  const Case cases[] = {
      {LocaleMap{{"en-US", " Geo "}}, {TemplateLocale::FrFr}, "Geo"},
      {LocaleMap{{"en-US", "Geo"}, {"zh-CN", "地理"}}, {TemplateLocale::EnUs}, "Geo"},
      {LocaleMap{{"en-US", "Geo"}, {"zh-CN", "  "}}, {TemplateLocale::EsEs}, "Geo"},
      {LocaleMap{{"it-IT", "Geo IT"}, {"de-DE", "Geo DE"}}, {TemplateLocale::ZhCn}, "Geo DE"},
      {LocaleMap{{"en-US", " "}, {"zh-CN", ""}}, {TemplateLocale::ZhCn}, "plain"},
      {std::nullopt, {TemplateLocale::EnUs}, "plain"},
  };
  for (const auto& c : cases) {
    // The plain text ends in an ideographic space (U+3000), so trimming must know Unicode white
    // space and not just ASCII.
    EXPECT_EQ(pick_i18n_map(c.map, c.locale, "  plain\u3000"), c.expected);
  }
  // Without a language the text is filed under zh-CN. A blank text still makes an entry, with an
  // empty value, so this helper does not reject blanks; its callers have to check the text first.
  EXPECT_EQ(single_locale_i18n_map(std::nullopt, "  名称 "), (LocaleMap{{"zh-CN", "名称"}}));
  EXPECT_EQ(single_locale_i18n_map("en", " "), (LocaleMap{{"en-US", ""}}));
}

// The lookup trims and ignores case, and a match takes the spelling of the catalogue: " GDAL "
// becomes "gdal". A name without a match is trimmed but keeps its capitals, because lower-casing
// is the job of canonicalize_package_names. Its size is 0, so it adds nothing to a template's
// total.
TEST(TemplatePackages, CatalogueNamesTakeTheCatalogueRecordAndOthersAPlainOne) {
  const auto known = resolve_package(" GDAL ", {TemplateLocale::EnUs});
  EXPECT_EQ(known.name, "gdal");
  EXPECT_EQ(known.category_id, "vectorGis");
  EXPECT_EQ(known.size_mb, 120.0);
  EXPECT_TRUE(known.recommended);

  const auto unknown = resolve_package(" Foo ", {TemplateLocale::EnUs});
  EXPECT_EQ(unknown.name, "Foo");
  EXPECT_EQ(unknown.category_id, "uncategorized");
  EXPECT_EQ(unknown.category, "Uncategorized");
  EXPECT_EQ(unknown.size_mb, 0.0);
  EXPECT_EQ(unknown.size_bytes, 0u);
  EXPECT_EQ(unknown.description, "No description yet");
  EXPECT_EQ(unknown.license, "—");
  EXPECT_EQ(unknown.source, "conda");
  EXPECT_FALSE(unknown.recommended);
  EXPECT_TRUE(unknown.confirmed);
}

// An id is "custom-", the slug, "-" and the creation time in milliseconds. Runs of other
// characters become one underscore, and none stays at either end: "Py 3.11 (GIS)" gives
// py_3_11_gis, with the space and bracket before GIS merged and the closing bracket gone. If no
// ASCII letter or digit is left, as with a Chinese name, the slug is "template".
TEST(TemplateIds, TheSlugKeepsLowerCasedAsciiLettersAndDigitsWithSingleUnderscores) {
  // A fixed time makes the whole id predictable; the tests that create through the service can
  // check just the prefix.
  const auto now = std::chrono::system_clock::time_point{} + std::chrono::milliseconds(1'700'000'000'123);
  const std::pair<const char*, const char*> cases[] = {
      {"My__Stack!", "custom-my_stack-1700000000123"},
      {"  地理空间 ", "custom-template-1700000000123"},
      {"Py 3.11 (GIS)", "custom-py_3_11_gis-1700000000123"},
      {"__", "custom-template-1700000000123"},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(sanitize_template_id(name, now), id) << name;
}

// Names are trimmed and lower-cased before duplicates are looked for, so "GeoPandas" and "
// geopandas " become one entry at the place of the first. Blank names are dropped without an error
// as long as another name remains.
TEST(TemplatePackages, NamesAreCanonicalisedOrRefusedByThePackageRule) {
  EXPECT_EQ(canonicalize_package_names({"GeoPandas", " geopandas ", "Foo", ""}).value(),
            (std::vector<std::string>{"geopandas", "foo"}));
  // A list of blanks counts as an empty list. With several bad names the first one is reported:
  // "numpy==1.26" and not "..x". The message shows the trimmed name, as " _x " proves. Having
  // allowed characters is not enough: "_x" and "-x" fail on their first character, "a..b" on the
  // double dot, and 65 letters on length.
  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{}, "请至少选择一个包"},
      {{" ", "\t"}, "请至少选择一个包"},
      {{"gdal", "numpy==1.26", "..x"}, "包名非法（仅允许字母数字与 ._-）: numpy==1.26"},
      {{std::string(65, 'a')},
       "包名非法（仅允许字母数字与 ._-）: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {{"a..b"}, "包名非法（仅允许字母数字与 ._-）: a..b"},
      {{" _x "}, "包名非法（仅允许字母数字与 ._-）: _x"},
      {{"-x"}, "包名非法（仅允许字母数字与 ._-）: -x"},
  };
  for (const auto& [names, message] : refused) {
    const auto result = canonicalize_package_names(names);
    // Stops the test here on an accepted list, since reading error() below needs a refusal.
    ASSERT_FALSE(result.has_value()) << message;
    EXPECT_EQ(result.error().detail, message);
  }
}

// The order is name, description, Python version, packages, and the first failure is the one
// reported. The fourth case breaks the last three rules at once and gets the description message.
// The first name has 11 characters, one more than allowed.
TEST_F(CustomTemplates, CreateChecksTrimmedTextsInOrderAndStoresNothingWhenRefused) {
  const std::vector<std::string> gdal{"gdal"};
  // The Python version must equal one of the three texts. "3.11.4" is refused here, whereas an
  // imported file with "3.11.8" is accepted and shortened to "3.11".
  const std::pair<CreateCondaTemplatePayload, const char*> cases[] = {
      {{"一二三四五六七八九十十", "d", "3.11", gdal, {}}, "模版名称无效（1–10 个字符）"},
      {{"  ", "d", "3.11", gdal, {}}, "模版名称无效（1–10 个字符）"},
      {{"Geo", std::string(51, 'd'), "3.11", gdal, {}}, "简介无效（1–50 个字符）"},
      {{"Geo", " ", "3.9", {}, {}}, "简介无效（1–50 个字符）"},
      {{"Geo", "d", "3.9", gdal, {}}, "Python 版本仅支持 3.10 / 3.11 / 3.12"},
      {{"Geo", "d", "3.11.4", gdal, {}}, "Python 版本仅支持 3.10 / 3.11 / 3.12"},
      {{"Geo", "d", "py3.11", gdal, {}}, "Python 版本仅支持 3.10 / 3.11 / 3.12"},
      {{"Geo", "d", "3.12", {}, {}}, "请至少选择一个包"},
      {{"Geo", "d", "3.12", {" "}, {}}, "请至少选择一个包"},
      {{"Geo", "d", "3.12", {"gdal", "numpy==1.26"}, {}}, "包名非法（仅允许字母数字与 ._-）: numpy==1.26"},
  };
  for (const auto& [payload, message] : cases) EXPECT_EQ(refusal(create(payload)), message) << payload.name;
  // Checked once after the whole loop: a row left behind by one of the refused requests would show
  // up here.
  EXPECT_TRUE(stored().empty());
}

// The name is exactly at the limit once trimmed: 10 characters, which are 30 bytes in UTF-8, so
// lengths are counted in characters and after trimming.
TEST_F(CustomTemplates, CreateStoresTheTrimmedTextsUnderTheLanguageAndAnswersTheSummary) {
  const auto summary =
      create({" 一二三四五六七八九十 ", " 十个汉字的名称 ", " 3.10 ", {"GeoPandas", "geopandas", "Foo"}, "en"});
  ASSERT_TRUE(summary.has_value()) << summary.error().detail;
  // The name has no ASCII letters or digits, hence the "template" slug.
  EXPECT_TRUE(summary->id.starts_with("custom-template-")) << summary->id;
  EXPECT_EQ(summary->name, "一二三四五六七八九十");
  EXPECT_EQ(summary->names, (LocaleMap{{"en-US", "一二三四五六七八九十"}}));
  EXPECT_EQ(summary->python_version, "3.10");
  EXPECT_TRUE(summary->is_custom);
  // Three names were given, but the two spellings of geopandas are one package. The ASSERT also
  // guards the index used next.
  ASSERT_EQ(summary->package_count, 2u);
  EXPECT_EQ(summary->packages[1].description, "No description yet");
  // The total comes from geopandas alone, because foo is not in the catalogue and counts as 0 MB.
  EXPECT_EQ(summary->total_size_mb, 5.0);

  const auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, summary->id);
  EXPECT_EQ(rows[0].package_names, (std::vector<std::string>{"geopandas", "foo"}));
  EXPECT_EQ(rows[0].descriptions, (LocaleMap{{"en-US", "十个汉字的名称"}}));
  EXPECT_TRUE(created("My__Stack!").id.starts_with("custom-my_stack-"));
}

// An update replaces the entry of its own language in the name map and leaves the others as they
// were. If the stored maps were not found for the given id, the new map would hold one entry and
// the earlier translations would be lost.
TEST_F(CustomTemplates, UpdateKeepsTheOtherLanguagesAlsoForAnIdInOtherCapitals) {
  const auto id = created("地理", "zh-CN").id;
  const auto english = update({id, "Geo", "English text", "3.12", {"rasterio"}, "en-US"});
  ASSERT_TRUE(english.has_value()) << english.error().detail;
  EXPECT_EQ(english->name, "Geo");
  EXPECT_EQ(english->names, (LocaleMap{{"en-US", "Geo"}, {"zh-CN", "地理"}}));

  // The table matches ids ignoring ASCII case; the stored maps must be found the same way.
  std::string capitals = id;
  // toupper is undefined for negative values, which a plain char can have, so the character goes
  // through unsigned char first.
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto french = update({capitals, "Géo", "Texte", "3.12", {"rasterio"}, "fr"});
  ASSERT_TRUE(french.has_value()) << french.error().detail;
  EXPECT_EQ(french->names, (LocaleMap{{"en-US", "Geo"}, {"fr-FR", "Géo"}, {"zh-CN", "地理"}}));

  // Custom templates follow the presets and there is just one here, so the last entry is the
  // template under test.
  const auto listed_in = [&](const char* language) { return listed(language).back().name; };
  EXPECT_EQ(listed_in("zh-CN"), "地理");
  EXPECT_EQ(listed_in("en-US"), "Geo");
  EXPECT_EQ(listed_in("fr-FR"), "Géo");
  const auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, id);  // the id never changes
  // The plain name is that of the last update, whatever its language. The Chinese and English
  // listings above still show their own names because those come from the map.
  EXPECT_EQ(rows[0].name, "Géo");
  EXPECT_EQ(rows[0].package_names, (std::vector<std::string>{"rasterio"}));
}

// The old plain texts are not carried into the new maps: "Old" had no known language, so just the
// es-ES entry exists afterwards.
TEST_F(CustomTemplates, UpdateGivesATemplateWithoutMapsOneEntryMaps) {
  store({"custom-old-1", "Old", "Old text", "3.11", {"gdal"}, std::nullopt, std::nullopt});
  const auto updated = update({"custom-old-1", "New", "New text", "3.11", {"gdal"}, "es"});
  ASSERT_TRUE(updated.has_value()) << updated.error().detail;
  EXPECT_EQ(stored()[0].names, (LocaleMap{{"es-ES", "New"}}));
  EXPECT_EQ(stored()[0].descriptions, (LocaleMap{{"es-ES", "New text"}}));
}

// The preset check compares the id exactly. "Geospatial" is therefore not taken for the preset; it
// goes on to the custom templates, finds none there, and is refused with the other message.
TEST_F(CustomTemplates, PresetsAndUnknownIdsAreRefusedForUpdateAndDelete) {
  const auto id = created("Geo").id;
  const std::pair<std::string, const char*> updates[] = {
      {" ", "模版 id 无效"},
      {"geospatial", "预设模版不可编辑"},
      {"Geospatial", "未找到可更新的自定义模版"},
      {"custom-none-1", "未找到可更新的自定义模版"},
  };
  for (const auto& [template_id, message] : updates) {
    EXPECT_EQ(refusal(update({template_id, "X", "Y", "3.11", {"gdal"}, {}})), message) << template_id;
  }
  const std::pair<std::string, const char*> deletes[] = {
      {"", "模版 id 无效"},
      {"geospatial", "预设模版不可删除"},
      {"GEOSPATIAL", "未找到可删除的自定义模版"},
  };
  for (const auto& [template_id, message] : deletes) {
    const auto removed = remove(template_id);
    ASSERT_FALSE(removed.has_value()) << template_id;
    EXPECT_EQ(removed.error().detail, message);
  }
  // The refused calls used valid texts, so the one existing row must still be there with its old
  // name.
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].name, "Geo");

  // The id is trimmed before the lookup. A second delete is an error and not a silent success,
  // because the template is no longer among the active ones.
  EXPECT_EQ(remove(" " + id + " "), true);
  const auto again = remove(id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().detail, "未找到可删除的自定义模版");
  EXPECT_TRUE(stored().empty());
}

// Import allows names of up to 64 characters, where create stops at 10. A map that is given is
// stored as it is: the request language en-US gets no entry in the names, since the map has only
// French and Chinese.
TEST_F(CustomTemplates, TheImportKeepsItsMapsAndAppliesTheWiderLimits) {
  const auto import = [&](std::string name, std::optional<LocaleMap> names) {
    return with_conn([&](db::Connection& conn) {
      return create_conda_template_from_import(conn, name, "d", "3.11", {"gdal"}, names, LocaleMap{}, "en-US");
    });
  };
  const LocaleMap texts{{"fr-FR", "Géo"}, {"zh-CN", "地理"}};
  const auto kept = import(std::string(64, 'n'), texts);
  ASSERT_TRUE(kept.has_value()) << kept.error().detail;
  EXPECT_EQ(kept->names, texts);
  // The description map is therefore built from the plain text "d" under the request language.
  EXPECT_EQ(kept->descriptions, (LocaleMap{{"en-US", "d"}}));  // an empty map counts as none
  EXPECT_EQ(refusal(import(std::string(65, 'n'), std::nullopt)), "模版名称无效（1–64 个字符）");
}

// Parsing trims the text and knows short forms and underscores, so "zh_TW" becomes zh-HK. It does
// respect case: "EN-US" is not recognised and ends at zh-CN, like the unsupported "de-DE" and an
// absent language.
TEST_F(CustomTemplates, TheListingAnswersInTheParsedLanguagePresetsFirst) {
  const std::pair<std::optional<std::string>, const char*> languages[] = {
      {"en", "en-US"},    {"zh_TW", "zh-HK"}, {"  fr  ", "fr-FR"}, {"es", "es-ES"},
      {"EN-US", "zh-CN"}, {"de-DE", "zh-CN"}, {"", "zh-CN"},       {std::nullopt, "zh-CN"},
  };
  for (const auto& [language, code] : languages) {
    auto listing = with_conn([&](db::Connection& conn) { return list_conda_templates_from_db(conn, language); });
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(listing->language, code) << language.value_or("(absent)");
  }

  const auto english = listed("en");
  const auto& presets = catalog::CATALOG().presets;
  // No custom template was stored, so the listing must be exactly the presets, in catalogue order.
  ASSERT_EQ(english.size(), presets.size());
  for (std::size_t i = 0; i < presets.size(); ++i) EXPECT_EQ(english[i].id, presets[i].id);
  EXPECT_EQ(english[0].id, "geospatial");
  EXPECT_EQ(english[0].name, "Basic geospatial analysis");
  EXPECT_EQ(english[0].names, presets[0].title);
  EXPECT_FALSE(english[0].is_custom);
  EXPECT_EQ(english[0].package_count, presets[0].package_names.size());
  // The doubles are compared exactly, so the sizes are added in list order; another order could
  // round differently.
  double total = 0;
  for (const auto& package : english[0].packages) total += package.size_mb;
  EXPECT_EQ(english[0].total_size_mb, total);
}

// The rows are stored in the order a, b, c, d and must come back in it. In French, a falls back to
// its English name, b has no supported locale and takes de-DE, c has just a blank entry and d has
// no map, so both of these show their trimmed plain name.
TEST_F(CustomTemplates, CustomTemplatesFollowOldestFirstNamedByTheirMaps) {
  store({"custom-a-1", "Plain A", "d", "3.11", {"GDAL", "unknown-pkg"}, LocaleMap{{"en-US", "English A"}}, {}});
  store({"custom-b-2", " Plain B ", "d", "3.11", {"gdal"}, LocaleMap{{"it-IT", "B it"}, {"de-DE", "B de"}}, {}});
  store({"custom-c-3", " Plain C ", "d", "3.11", {"gdal"}, LocaleMap{{"en-US", "  "}}, {}});
  store({"custom-d-4", " Plain D ", "d", "3.11", {"gdal"}, std::nullopt, {}});
  const auto french = listed("fr-FR");
  const auto presets = catalog::CATALOG().presets.size();
  ASSERT_EQ(french.size(), presets + 4);
  std::vector<std::optional<std::string>> names;
  for (std::size_t i = presets; i < french.size(); ++i) names.push_back(french[i].name);
  EXPECT_EQ(names, (std::vector<std::optional<std::string>>{"English A", "B de", "Plain C", "Plain D"}));
  // Finding a name for display does not invent a map: a template stored without one is listed
  // without one.
  EXPECT_EQ(french[presets + 3].names, std::nullopt);

  // The stored "GDAL" is matched to the catalogue while listing, and the unknown package stays in
  // the list with size 0, so the total equals the size of gdal.
  const auto& first = french[presets];
  ASSERT_EQ(first.packages.size(), 2u);
  EXPECT_EQ(first.packages[0].name, "gdal");
  EXPECT_TRUE(first.packages[0].recommended);
  EXPECT_EQ(first.packages[1].category_id, "uncategorized");
  EXPECT_EQ(first.total_size_mb, first.packages[0].size_mb);
}

// One element of the wrong type voids the whole list: the valid "gdal" after the number is not
// kept. The listing itself still succeeds, so one damaged row does not hide the other templates.
TEST_F(CustomTemplates, ADamagedStoredPackageListShowsNoPackages) {
  store({"custom-a-1", "A", "d", "3.11", {"gdal"}, {}, {}});
  ASSERT_TRUE(with_conn([](db::Connection& conn) {
    return conn.execute_batch("UPDATE conda_templates SET package_names_json = '[1, \"gdal\"]'");
  }));
  const auto listing = listed("zh-CN");
  EXPECT_EQ(listing.back().package_count, 0u);
  EXPECT_EQ(listing.back().total_size_mb, 0.0);
}

// Dropping the view makes the read of custom templates fail. The presets need no database, but
// they are not returned alone, so a caller cannot mistake a failed read for having no custom
// templates.
TEST_F(CustomTemplates, AFailingTableReadYieldsItsErrorAndNoList) {
  ASSERT_TRUE(with_conn([](db::Connection& conn) { return conn.execute_batch("DROP VIEW v_conda_templates_active"); }));
  const auto listing = with_conn([](db::Connection& conn) { return list_conda_templates_from_db(conn, "en"); });
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error().kind, ErrorKind::Database);
}

}  // namespace
}  // namespace tessellar::conda
