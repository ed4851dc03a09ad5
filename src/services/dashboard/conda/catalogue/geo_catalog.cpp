/*
 * Builds the package catalogue from a JSON document on first use and answers questions about
 * packages from it. parse_catalog decodes into the local JSON shapes and moves their contents into
 * a Catalog, which CATALOG() then keeps for the life of the process. Lookups go through
 * name_index, whose values are positions in packages, so that vector must not be reordered once it
 * is filled. package_info combines package values with the catalogue's category texts and fills
 * gaps with placeholders.
 */
#include "services/dashboard/conda/catalogue/geo_catalog.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "logs/panic_hook.hpp"
#include "services/dashboard/conda/catalogue/geo_packages_document.hpp"
#include "services/dashboard/conda/catalogue/pip_sandbox.hpp"
#include "support/expected.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"

namespace tessellar::conda {
namespace {

// The document's own shapes; parsing turns them into the catalogue's records.
struct CatalogPackageJson {
  std::string name;
  std::string category_id;
  // Counted in units of 1024 * 1024 bytes, as megabytes_to_bytes converts it.
  double size_mb = 0.0;
  std::string license;
  // Free text at this stage; parse_catalog reduces it to "pypi" or "conda".
  std::string source;
  LocaleMap description;
};

struct CatalogPresetJson {
  std::string id;
  std::string python_version;
  std::vector<std::string> package_names;
  LocaleMap title;
  LocaleMap description;
};

struct CatalogFile {
  std::vector<CatalogPackageJson> packages;
  std::vector<CatalogPresetJson> presets;
  std::vector<std::string> pypi_only;
  // Keyed by category id, the key package_info looks up to find a localised title.
  std::map<std::string, LocaleMap> categories;
};

}  // namespace
}  // namespace tessellar::conda

TESSELLAR_JSON_LOCAL_RECORD(tessellar::conda::CatalogPackageJson, field("name", &R::name),
                            field("categoryId", &R::category_id), field("sizeMb", &R::size_mb),
                            field("license", &R::license).or_default(), field("source", &R::source).or_default(),
                            field("description", &R::description).or_default());
TESSELLAR_JSON_LOCAL_RECORD(tessellar::conda::CatalogPresetJson, field("id", &R::id),
                            field("pythonVersion", &R::python_version), field("packageNames", &R::package_names),
                            field("title", &R::title).or_default(), field("description", &R::description).or_default());
TESSELLAR_JSON_LOCAL_RECORD(tessellar::conda::CatalogFile, field("packages", &R::packages).or_default(),
                            field("presets", &R::presets).or_default(), field("pypiOnly", &R::pypi_only).or_default(),
                            field("categories", &R::categories).or_default());

namespace tessellar::conda {
namespace {

constexpr std::string_view kPypi = "pypi";
constexpr std::string_view kConda = "conda";

// "PyPI" in any letter case becomes "pypi"; anything else, an empty or misspelt source included,
// counts as conda. The result refers to a constant and so outlives the argument.
std::string_view normalised_source(std::string_view source) {
  return support::equals_ignore_ascii_case(source, kPypi) ? kPypi : kConda;
}

bool is_blank(std::string_view text) { return support::trim_unicode(text).empty(); }

// Rounds to whole bytes and saturates at the top: 1.5 gives 1,572,864.
std::uint64_t megabytes_to_bytes(double size_mb) {
  const double bytes = std::round(size_mb * 1024.0 * 1024.0);
  // Written as a negation so that NaN also gives 0, since a comparison with NaN is false. Casting
  // NaN or an out-of-range double to an integer would be undefined.
  if (!(bytes > 0.0)) return 0;
  // 2^64 is the first double beyond the range.
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

// Unlike std::isalnum, this does not depend on the locale and accepts negative char values, which
// bytes of non-ASCII text can be.
bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

support::Expected<Catalog, std::string> parse_catalog(std::string_view document) {
  auto parsed = support::read_json<CatalogFile>(document);
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  Catalog catalog;
  for (auto& entry : parsed->packages) {
    // This has to run before the push_back: size() is the position about to be filled, and the
    // name is moved away by the next statement. With duplicate names the later package wins the
    // index, while the earlier one stays in packages but is no longer found by name.
    catalog.name_index.insert_or_assign(support::to_ascii_lower(entry.name), catalog.packages.size());
    catalog.packages.push_back({std::move(entry.name), std::move(entry.category_id), std::move(entry.license),
                                std::string(normalised_source(entry.source)), entry.size_mb,
                                std::move(entry.description)});
  }
  for (auto& entry : parsed->presets) {
    catalog.presets.push_back({std::move(entry.id), std::move(entry.python_version), std::move(entry.package_names),
                               std::move(entry.title), std::move(entry.description)});
  }
  catalog.pypi_only = std::move(parsed->pypi_only);
  catalog.categories = std::move(parsed->categories);
  return catalog;
}

namespace catalog {

// The acquire load pairs with the release store below, so a thread that sees the pointer also sees
// the finished catalogue, and later calls take no lock.
const Catalog& CATALOG() {
  static std::atomic<const Catalog*> built{nullptr};
  if (const Catalog* ready = built.load(std::memory_order_acquire)) return *ready;
  // Allocated and not freed, so the mutex stays usable while static objects are destroyed at exit.
  static std::mutex& building = *new std::mutex;
  std::lock_guard lock(building);
  // Another thread may have finished building while this one waited. Relaxed order is enough
  // because the mutex already orders the two.
  if (const Catalog* ready = built.load(std::memory_order_relaxed)) return *ready;
  auto parsed = parse_catalog(geo_packages_document());
  if (!parsed) logs::panic("config/geo_packages.json 无法解析");
  // Also kept until the process ends, which is why references to it and pointers from
  // find_catalog_package stay valid.
  const Catalog* ready = new Catalog(std::move(*parsed));
  built.store(ready, std::memory_order_release);
  return *ready;
}

}  // namespace catalog

// Gives null for an unknown name; otherwise the pointer belongs to the catalogue. Index keys are
// lower-cased, so the query is too, but "-" and "_" stay distinct here, unlike in the PEP 503
// comparison of is_pypi_only_package.
const CatalogPackage* find_catalog_package(std::string_view name) {
  const auto& catalogue = catalog::CATALOG();
  const auto found = catalogue.name_index.find(support::to_ascii_lower(support::trim_unicode(name)));
  return found == catalogue.name_index.end() ? nullptr : &catalogue.packages[found->second];
}

// Tries the requested locale, then the others in the order of kTemplateLocales. A blank text
// counts as missing, and the result is empty when no locale has one.
std::string pick_localized(const LocaleMap& texts, TemplateLocale locale) {
  auto text_of = [&](TemplateLocale candidate) -> std::string_view {
    const auto found = texts.find(std::string(candidate.code()));
    return found == texts.end() ? std::string_view() : support::trim_unicode(found->second);
  };
  if (const auto requested = text_of(locale); !requested.empty()) return std::string(requested);
  for (const auto candidate : kTemplateLocales) {
    if (const auto text = text_of(candidate); !text.empty()) return std::string(text);
  }
  return {};
}

std::string_view unavailable_description(TemplateLocale locale) {
  switch (locale.value) {
    case TemplateLocale::EnUs: return "No description yet";
    case TemplateLocale::ZhHk: return "暫無簡介";
    case TemplateLocale::EsEs: return "Aún no hay descripción";
    case TemplateLocale::FrFr: return "Pas encore de description";
    // Simplified Chinese leaves the switch for the shared return, which also covers a value
    // outside the listed cases.
    case TemplateLocale::ZhCn: break;
  }
  return "暂无简介";
}

GeoPackageInfo package_info(std::string name, std::string category_id, std::string description, double size_mb,
                            std::string license, std::string_view source, bool recommended, TemplateLocale locale) {
  const auto& categories = catalog::CATALOG().categories;
  std::string category;
  if (const auto found = categories.find(category_id); found != categories.end()) {
    category = pick_localized(found->second, locale);
  }
  // An unknown category, or one without text, shows its id. The id is copied here and must not be
  // moved into info before this point.
  if (category.empty()) category = category_id;
  GeoPackageInfo info;
  info.name = std::move(name);
  info.category_id = std::move(category_id);
  info.category = std::move(category);
  info.size_mb = size_mb;
  info.size_bytes = megabytes_to_bytes(size_mb);
  info.description = is_blank(description) ? std::string(unavailable_description(locale)) : std::move(description);
  info.license = is_blank(license) ? "—" : std::move(license);
  info.source = std::string(normalised_source(source));
  info.recommended = recommended;
  info.confirmed = true;
  return info;
}

// The strings are passed as copies, leaving the shared catalogue untouched, and a catalogue entry
// is reported as recommended.
GeoPackageInfo catalog_package_info(const CatalogPackage& package, TemplateLocale locale) {
  return package_info(package.name, package.category_id, pick_localized(package.description, locale), package.size_mb,
                      package.license, package.source, true, locale);
}

// Accepts 1 to 64 ASCII characters starting with a letter or digit: "geo-pandas" passes, "-geo"
// and "a..b" do not. The empty test comes first because front() needs a character.
bool is_safe_search_query(std::string_view text) {
  if (text.empty() || text.size() > 64 || !is_ascii_alphanumeric(text.front())) return false;
  if (text.find("..") != std::string_view::npos) return false;
  for (const char c : text) {
    if (!is_ascii_alphanumeric(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// Two sources can answer yes: the pypi_only list, compared by PEP 503 names so that "Foo_Bar"
// equals "foo-bar", and then a catalogue package whose source is pypi. The exact comparison with
// kPypi works because parse_catalog stored the normalised source.
bool is_pypi_only_package(std::string_view name) {
  const auto trimmed = support::trim_unicode(name);
  if (trimmed.empty()) return false;
  const std::string normalised = pep503_name(trimmed);
  for (const auto& entry : catalog::CATALOG().pypi_only) {
    if (pep503_name(entry) == normalised) return true;
  }
  const CatalogPackage* package = find_catalog_package(trimmed);
  return package != nullptr && package->source == kPypi;
}

// Takes the names by value so they can be moved out. Their order is kept within both lists, and a
// blank or unknown name goes to conda.
PackagePartition partition_pypi_only_packages(std::vector<std::string> names) {
  PackagePartition partition;
  for (auto& name : names) {
    (is_pypi_only_package(name) ? partition.pypi : partition.conda).push_back(std::move(name));
  }
  return partition;
}

}  // namespace tessellar::conda
