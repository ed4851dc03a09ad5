/*
 * Checks the built-in catalogue of geospatial packages and the functions that read it, from name
 * lookup and the conda and PyPI split to localized texts and the finished package record. The
 * first test guards the data itself with fixed counts and size sums, so an edit to the catalogue
 * has to be matched here. The other tests state rules in small tables, using real entries, literal
 * values or a catalogue parsed from a short JSON text. The last two cover the parsing of language
 * codes and the normalising of Python package names.
 */
#include "services/dashboard/conda/catalogue/geo_catalog.hpp"

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "services/dashboard/conda/catalogue/pip_sandbox.hpp"
#include "support/json_record.hpp"
#include "support/json_text.hpp"
#include "support/text.hpp"

namespace tessellar::conda {
namespace {

const TemplateLocale kEnglish{TemplateLocale::EnUs};
const TemplateLocale kChinese{TemplateLocale::ZhCn};

// A blank text counts as missing, because pick_localized would pass over it and quietly show
// another language.
bool has_all_five_texts(const LocaleMap& texts) {
  for (const auto locale : kTemplateLocales) {
    const auto found = texts.find(std::string(locale.code()));
    if (found == texts.end() || support::trim_unicode(found->second).empty()) return false;
  }
  return true;
}

TEST(GeoCatalog, TheCompiledCatalogueIsComplete) {
  const Catalog& catalogue = catalog::CATALOG();
  // These size checks stop the test on failure, so front, back and the preset indexes used below
  // stay in range.
  ASSERT_EQ(catalogue.packages.size(), 59u);
  ASSERT_EQ(catalogue.presets.size(), 3u);
  ASSERT_EQ(catalogue.categories.size(), 7u);
  EXPECT_EQ(catalogue.pypi_only, (std::vector<std::string>{"forge3d", "pytorch"}));

  double total_mb = 0;
  std::set<std::string> names;
  for (const auto& package : catalogue.packages) {
    SCOPED_TRACE(package.name);
    total_mb += package.size_mb;
    EXPECT_TRUE(has_all_five_texts(package.description));
    EXPECT_TRUE(catalogue.categories.contains(package.category_id));
    // Compared in lower case because the name index is keyed that way; of two packages differing
    // only in case, the later one would hide the earlier.
    EXPECT_TRUE(names.insert(support::to_ascii_lower(package.name)).second) << "named twice";
    // The source of each package has to agree with the PyPI-only list checked above.
    EXPECT_EQ(package.source, package.name == "pytorch" || package.name == "forge3d" ? "pypi" : "conda");
  }
  // Compared exactly, so a changed size in a single package shows up here.
  EXPECT_EQ(total_mb, 1724.0);
  EXPECT_EQ(catalogue.packages.front().name, "gdal");
  EXPECT_EQ(catalogue.packages.back().name, "numpy");

  for (const auto& preset : catalogue.presets) {
    SCOPED_TRACE(preset.id);
    EXPECT_TRUE(has_all_five_texts(preset.title));
    EXPECT_TRUE(has_all_five_texts(preset.description));
    EXPECT_EQ(preset.python_version, "3.11");
    // The sums below dereference each lookup, so a preset name that the catalogue lacks is
    // reported here first.
    for (const auto& name : preset.package_names) EXPECT_NE(find_catalog_package(name), nullptr) << name;
  }
  // Presets are matched by position, so their order in the catalogue is fixed as well as their
  // total sizes.
  const std::vector<std::pair<std::string, double>> preset_sizes{
      {"geospatial", 200.0}, {"climateScience", 51.0}, {"remoteSensing", 307.5}};
  for (std::size_t i = 0; i < preset_sizes.size(); ++i) {
    double size_mb = 0;
    for (const auto& name : catalogue.presets[i].package_names) size_mb += find_catalog_package(name)->size_mb;
    EXPECT_EQ(catalogue.presets[i].id, preset_sizes[i].first);
    EXPECT_EQ(size_mb, preset_sizes[i].second) << preset_sizes[i].first;
  }
  for (const auto& [id, labels] : catalogue.categories) EXPECT_TRUE(has_all_five_texts(labels)) << id;
  EXPECT_EQ(pick_localized(catalogue.categories.at("uncategorized"), kEnglish), "Uncategorized");
}

TEST(GeoCatalog, LookupsByName) {
  // Lookup trims and ignores letter case but does not treat separators as equal: scikit_learn does
  // not find scikit-learn. A hit carries the catalogue's own spelling.
  const std::pair<const char*, const char*> cases[] = {
      {" GeoPandas \t", "geopandas"}, {"GDAL", "gdal"}, {"scikit-learn", "scikit-learn"},
      {"scikit_learn", nullptr},      {"", nullptr},
  };
  for (const auto& [name, expected] : cases) {
    const CatalogPackage* found = find_catalog_package(name);
    if (expected == nullptr) {
      EXPECT_EQ(found, nullptr) << name;
    } else {
      ASSERT_NE(found, nullptr) << name;
      EXPECT_EQ(found->name, expected);
    }
  }
}

TEST(GeoCatalog, PypiOnlyPackagesAndThePartition) {
  // Matching follows the lookup rule: blanks around the name and letter case are ignored, but an
  // added dot or underscore makes a different name. "torch" is not matched either, although
  // pytorch is.
  const std::pair<const char*, bool> cases[] = {
      {"PyTorch", true},   {"Forge3D", true}, {" pytorch ", true}, {"py.torch", false},
      {"forge_3d", false}, {"   ", false},    {"gdal", false},     {"torch", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_pypi_only_package(name), expected) << name;

  const std::vector<std::string> requested{"gdal", "pytorch", "numpy", "forge3d"};
  // Both halves keep the order of the request.
  const auto split = partition_pypi_only_packages(requested);
  EXPECT_EQ(split.conda, (std::vector<std::string>{"gdal", "numpy"}));
  EXPECT_EQ(split.pypi, (std::vector<std::string>{"pytorch", "forge3d"}));
  EXPECT_EQ(requested.size(), 4u);
}

TEST(GeoCatalog, PickLocalizedFallsThroughBlankAndMissingTexts) {
  struct Case {
    const char* name;
    LocaleMap texts;
    TemplateLocale locale;
    std::string expected;
  };
  // The order is requested language, then zh-CN, then en-US, then an empty string. For es-ES the
  // third map has no entry, its zh-CN text is blank, and so en-US gives "Hello"; the French text
  // is never considered.
  const Case cases[] = {
      {"the requested text, trimmed", {{"en-US", " Hello "}, {"zh-CN", "你好"}}, kEnglish, "Hello"},
      {"a blank requested text falls to zh-CN", {{"en-US", "  "}, {"zh-CN", "你好"}}, kEnglish, "你好"},
      {"then en-US", {{"zh-CN", ""}, {"en-US", "Hello"}, {"fr-FR", "Bonjour"}}, {TemplateLocale::EsEs}, "Hello"},
      {"other keys are never read", {{"de-DE", "Hallo"}}, kEnglish, ""},
      {"an empty map", {}, kChinese, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_localized(c.texts, c.locale), c.expected) << c.name;
}

TEST(GeoCatalog, PackageInfoFillsFallbacksAndSizes) {
  struct Case {
    const char* name;
    GeoPackageInfo info;
    std::string expected;
  };
  // Bytes are megabytes times 1048576, so 1.5 gives 1572864. The byte count is clamped while
  // sizeMb keeps the input: -3 gives 0 bytes and 1e30 gives the largest unsigned 64-bit value.
  // Only a license that is blank throughout is replaced; " MIT " keeps its blanks. A source other
  // than PyPI, in whatever letter case, becomes conda, even "pip".
  const Case cases[] = {
      {"a category the catalogue lacks is its own label",
       package_info("x", "nope", "d", 1.5, "MIT", "conda", true, kEnglish),
       R"({"name":"x","categoryId":"nope","category":"nope","sizeMb":1.5,"sizeBytes":1572864,"description":"d",)"
       R"("license":"MIT","source":"conda","recommended":true,"confirmed":true})"},
      {"blanks take the fallbacks; PyPI in any case is pypi",
       package_info("x", "mapping", " ", -3, " \t", "PyPI", false, {TemplateLocale::FrFr}),
       R"({"name":"x","categoryId":"mapping","category":"Cartographie et visualisation","sizeMb":-3.0,"sizeBytes":0,)"
       R"("description":"Pas encore de description","license":"—","source":"pypi","recommended":false,"confirmed":true})"},
      {"pip is not pypi; sizes are clamped",
       package_info("x", "uncategorized", "d", 1e30, " MIT ", "pip", false, {TemplateLocale::ZhHk}),
       R"({"name":"x","categoryId":"uncategorized","category":"未分類","sizeMb":1e+30,"sizeBytes":18446744073709551615,)"
       R"("description":"d","license":" MIT ","source":"conda","recommended":false,"confirmed":true})"},
      {"a catalogue package", catalog_package_info(*find_catalog_package("h3"), kChinese),
       R"({"name":"h3","categoryId":"vectorGis","category":"矢量与 GIS 基础","sizeMb":1.5,"sizeBytes":1572864,)"
       R"("description":"Uber 的六边形分层空间索引","license":"Apache-2.0","source":"conda","recommended":true,)"
       R"("confirmed":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(support::dump_compact(support::to_json(c.info)), c.expected) << c.name;
  // Checked on the field alone because JSON has no number for NaN. The conversion must yield 0 and
  // not pass NaN to an integer cast.
  EXPECT_EQ(package_info("x", "", "", std::nan(""), "", "", false, kChinese).size_bytes, 0u);
  // 838860800 bytes are 800 megabytes.
  EXPECT_EQ(catalog_package_info(*find_catalog_package("pytorch"), kEnglish).size_bytes, 838860800u);
}

TEST(GeoCatalog, NoDescriptionTexts) {
  // package_info puts these texts in place of a blank description, as the French case of the
  // previous test shows.
  const std::pair<TemplateLocale, const char*> cases[] = {
      {{TemplateLocale::ZhCn}, "暂无简介"},
      {{TemplateLocale::EnUs}, "No description yet"},
      {{TemplateLocale::ZhHk}, "暫無簡介"},
      {{TemplateLocale::EsEs}, "Aún no hay descripción"},
      {{TemplateLocale::FrFr}, "Pas encore de description"},
  };
  for (const auto& [locale, text] : cases) EXPECT_EQ(unavailable_description(locale), text);
}

TEST(GeoCatalog, SafeSearchQueries) {
  // A query must start with a letter or digit, may go on with dots, hyphens and underscores, and
  // may not hold two dots in a row. Nothing is trimmed, so a leading blank is refused. The length
  // limit is 64: the last two cases stand on either side of it.
  const std::pair<std::string, bool> cases[] = {
      {"scikit-learn", true},
      {"odc-stac", true},
      {"rio_cogeo", true},
      {"a", true},
      {"py3.11", true},
      {"", false},
      {"-gdal", false},
      {"_gdal", false},
      {".gdal", false},
      {"gd..al", false},
      {"gd al", false},
      {"géo", false},
      {" gdal", false},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_safe_search_query(text), expected) << text;
}

TEST(GeoCatalogDocument, OptionalFieldsDefaultAndRequiredOnesAreEnforced) {
  // Two names that differ only in case are accepted by the parser. The second source is written in
  // capitals to show that it is stored in lower case.
  auto minimal = parse_catalog(
      R"({"packages":[{"name":"Extra","categoryId":"mapping","sizeMb":2},{"name":"extra","categoryId":"x","sizeMb":3,"source":"PYPI"}]})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->packages[0].source, "conda");
  EXPECT_EQ(minimal->packages[0].license, "");
  EXPECT_TRUE(minimal->packages[0].description.empty());
  // Parsing leaves absent texts empty; the dash and the "no description" text appear only when the
  // package record is built.
  const auto described = catalog_package_info(minimal->packages[0], kEnglish);
  EXPECT_EQ(described.license, "—");
  EXPECT_EQ(described.description, "No description yet");
  EXPECT_EQ(minimal->packages[1].source, "pypi");
  // The later package owns a shared lower-cased name.
  EXPECT_EQ(minimal->name_index.at("extra"), 1u);
  EXPECT_TRUE(minimal->presets.empty());
  // Even the package list may be absent.
  EXPECT_TRUE(parse_catalog("{}"));

  const std::pair<const char*, const char*> invalid[] = {
      {R"({"packages":[{"name":"x","categoryId":"mapping"}]})", "missing field `sizeMb`"},
      {R"({"packages":[{"name":"x","name":"y","categoryId":"c","sizeMb":1}]})", "duplicate field `name`"},
      {R"({"presets":[{"id":"p","pythonVersion":"3.11"}]})", "missing field `packageNames`"},
      {R"({"packages":{}})", "invalid type"},
  };
  // Only part of each message is searched for, so the table does not depend on the position or
  // path around it.
  for (const auto& [document, fault] : invalid) {
    auto parsed = parse_catalog(document);
    ASSERT_FALSE(parsed) << document;
    EXPECT_NE(parsed.error().find(fault), std::string::npos) << parsed.error();
  }
}

TEST(TemplateLocale, ParsesTheInterfaceLanguage) {
  // Blanks around the code are dropped and an underscore counts as a hyphen, but letter case
  // matters: EN-US is unknown and falls back to zh-CN like any other unknown code. Both spellings
  // of zh-TW map to zh-HK.
  const std::pair<const char*, const char*> cases[] = {
      {"en", "en-US"},    {"en-US", "en-US"}, {"en_US", "en-US"}, {"zh-HK", "zh-HK"}, {"zh_TW", "zh-HK"},
      {"zh-TW", "zh-HK"}, {" fr ", "fr-FR"},  {"es_ES", "es-ES"}, {"EN-US", "zh-CN"}, {"de-DE", "zh-CN"},
      {"zh", "zh-CN"},    {"", "zh-CN"},      {"zh-CN", "zh-CN"},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(TemplateLocale::parse(text).code(), code) << text;
}

TEST(Pep503Name, NormalisesPackageNames) {
  // A run of dots, hyphens and underscores becomes one hyphen, so "Foo.-_Bar" gives "foo-bar", and
  // none is left at either end. Other characters are dropped: "é-x" loses its first letter, then
  // the hyphen that would lead. Unlike the catalogue lookup, this makes forge_3d and forge-3d
  // equal.
  const std::pair<const char*, const char*> cases[] = {
      {"PyTorch", "pytorch"},
      {"forge_3d", "forge-3d"},
      {"Foo.-_Bar", "foo-bar"},
      {"--lead", "lead"},
      {"trail__", "trail"},
      {"a$b", "ab"},
      {"zope.interface", "zope-interface"},
      {"é-x", "x"},
      {"", ""},
  };
  for (const auto& [name, normalised] : cases) EXPECT_EQ(pep503_name(name), normalised) << name;
}

}  // namespace
}  // namespace tessellar::conda
