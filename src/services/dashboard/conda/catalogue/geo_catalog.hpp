#pragma once

// The curated catalogue of geospatial research packages, preset templates and package
// categories (config/geo_packages.json, compiled in and shared with the front end). It names,
// describes, sizes and groups packages in the five interface languages and says which ones
// install through pip; it is not an installation gate.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/conda/stored_custom_template.hpp"
#include "services/dashboard/conda/catalogue/package_info.hpp"
#include "support/expected.hpp"

namespace tessellar::conda {

struct CatalogPackage {
  std::string name;  // as the catalogue spells it
  std::string category_id;
  std::string license;
  std::string source;  // "pypi" or "conda"
  double size_mb = 0.0;
  LocaleMap description;
};

struct CatalogPreset {
  std::string id;
  std::string python_version;
  std::vector<std::string> package_names;
  LocaleMap title;
  LocaleMap description;
};

struct Catalog {
  std::vector<CatalogPackage> packages;  // in display order
  std::vector<CatalogPreset> presets;    // in display order
  std::vector<std::string> pypi_only;
  std::map<std::string, LocaleMap> categories;  // category id → labels
  // ASCII-lower-cased name → position in `packages`; a later package owns a shared name.
  std::map<std::string, std::size_t, std::less<>> name_index;
};

// Reads a catalogue document strictly (required fields, no repeated field); the reader's
// message when it does not parse.
support::Expected<Catalog, std::string> parse_catalog(std::string_view document);

namespace catalog {

// The compiled-in catalogue, parsed on first use and never changed. A document that does not
// parse is a build defect: the caller's operation panics with "config/geo_packages.json 无法解析"
// and the next use tries again.
const Catalog& CATALOG();

}  // namespace catalog

// The package whose name equals the trimmed, ASCII-lower-cased name; nullptr when none does.
const CatalogPackage* find_catalog_package(std::string_view name);

// The first non-blank text, trimmed, of the locale, then zh-CN, en-US, zh-HK, es-ES, fr-FR;
// empty when none has one (other keys are never looked at).
std::string pick_localized(const LocaleMap& texts, TemplateLocale locale);

// "暂无简介", "No description yet", "暫無簡介", "Aún no hay descripción", "Pas encore de description".
std::string_view unavailable_description(TemplateLocale locale);

// A package described for the front end; blanks take the fallbacks (category id as label,
// no-description text, "—" as licence), the size in bytes is rounded half away from zero
// and clamped, and the package counts as confirmed.
GeoPackageInfo package_info(std::string name, std::string category_id, std::string description, double size_mb,
                            std::string license, std::string_view source, bool recommended, TemplateLocale locale);

// package_info of a catalogue package in the locale, recommended.
GeoPackageInfo catalog_package_info(const CatalogPackage& package, TemplateLocale locale);

// Non-empty, at most 64 bytes, an ASCII letter or digit first, then only ASCII letters,
// digits, ".", "_" and "-", and no "..". Nothing is trimmed. Also the rule for package names.
bool is_safe_search_query(std::string_view text);

// Whether the (trimmed) name installs only through pip: its normalised form is that of a
// pypiOnly entry, or the catalogue package of that name has the source "pypi".
bool is_pypi_only_package(std::string_view name);

// Names split by is_pypi_only_package, each list in input order (pass an rvalue to move the
// names, an lvalue to copy them).
struct PackagePartition {
  std::vector<std::string> conda;
  std::vector<std::string> pypi;
};
PackagePartition partition_pypi_only_packages(std::vector<std::string> names);

}  // namespace tessellar::conda
