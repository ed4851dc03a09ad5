/*
 * Answers a package search from the catalogue and, when a volume is named, from conda-forge as
 * well. Catalogue hits are gathered first, and their lower-cased names keep the remote list from
 * adding them again; the merged list is then cut and ranked. A remote failure leaves the catalogue
 * hits in place and is reported as text beside them. The package list and the set of taken names
 * travel together from one step to the next and must be filled together.
 */
#include "services/dashboard/conda/search/package_search.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "services/dashboard/conda/catalogue/geo_catalog.hpp"
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "services/dashboard/conda/search/search_cache.hpp"
#include "support/expected.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::SearchGeoPackagesPayload, field("query", &R::query),
                            field("language", &R::language), field("volumeName", &R::volume_name));

TESSELLAR_JSON_RECORD(tessellar::conda::SearchGeoPackagesResult, field("query", &R::query),
                      field("packages", &R::packages), field("online", &R::online),
                      field("onlineError", &R::online_error), field("fromCache", &R::from_cache));

namespace tessellar::conda {
namespace {

constexpr std::size_t kShortestQuery = 2;

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "图a" is four bytes but
// counts as 2, just enough for a search.
std::size_t scalar_count(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The packages found so far and the lower-cased names they took.
struct Hits {
  std::vector<GeoPackageInfo> packages;
  std::unordered_set<std::string> taken;
};

Hits catalogue_hits(const std::string& lowered_query, TemplateLocale locale) {
  Hits hits;
  for (const auto& package : catalog::CATALOG().packages) {
    std::string lowered = support::to_ascii_lower(package.name);
    if (lowered.find(lowered_query) == std::string::npos) continue;
    hits.packages.push_back(catalog_package_info(package, locale));
    hits.taken.insert(std::move(lowered));
  }
  return hits;
}

void merge_remote(Hits& hits, const std::vector<RemotePackage>& remote, TemplateLocale locale) {
  for (const auto& package : remote) {
    // Catalogue hits count towards the limit too, so remote packages fill only the room they
    // leave.
    if (hits.packages.size() >= kSearchAnswerLimit) return;
    if (!hits.taken.insert(support::to_ascii_lower(package.name)).second) continue;
    // Reached for a catalogue package that was not among the hits so far; its catalogue details
    // are preferred to the remote ones.
    if (const CatalogPackage* known = find_catalog_package(package.name)) {
      hits.packages.push_back(catalog_package_info(*known, locale));
      continue;
    }
    // The size is passed on in units of 1024 * 1024 bytes, so 5242880 becomes 5.0; a missing
    // license becomes an empty text.
    hits.packages.push_back(package_info(package.name, "uncategorized", "",
                                         static_cast<double>(package.size_bytes) / (1024.0 * 1024.0),
                                         package.license.value_or(""), "conda", false, locale));
  }
}

// The remote list for the volume's data root and whether it came from the cache, or the
// display text of why there is none.
struct RemoteAnswer {
  std::vector<RemotePackage> packages;
  bool from_cache = false;
};

support::Expected<RemoteAnswer, std::string> conda_forge_answer(std::string_view volume_name, const std::string& query,
                                                                const std::string& lowered_query) {
  const auto data_root = resolve_volume_tessellar_dir(volume_name);
  if (!data_root) return tl::unexpected(error::display_text(data_root.error()));
  // A fresh cached list spares the live search. The stale one is read only after that search has
  // failed.
  if (auto fresh = read_search_cache(*data_root, lowered_query, false)) return RemoteAnswer{std::move(*fresh), true};
  auto live = search_conda_forge(*data_root, query);
  if (live) {
    // An empty list is not stored, so it cannot answer later searches from the cache.
    if (!live->empty()) write_search_cache(*data_root, lowered_query, *live);
    return RemoteAnswer{std::move(*live), false};
  }
  // A stale list hides the live failure: the caller sees a successful answer marked as cached, and
  // the error text is dropped.
  if (auto stale = read_search_cache(*data_root, lowered_query, true)) return RemoteAnswer{std::move(*stale), true};
  return tl::unexpected(error::display_text(live.error()));
}

void rank(std::vector<GeoPackageInfo>& packages, const std::string& lowered_query) {
  // Only catalogue hits can exceed the limit, since merge_remote stops at it. The cut comes before
  // the sort and therefore keeps the first hits in catalogue order.
  if (packages.size() > kSearchAnswerLimit) packages.resize(kSearchAnswerLimit);
  std::stable_sort(packages.begin(), packages.end(), [&](const GeoPackageInfo& a, const GeoPackageInfo& b) {
    const auto key = [&](const GeoPackageInfo& p) {
      // The flags are negated because false sorts before true: for "gdal", the exact name leads, a
      // recommended "pygdal" follows, then a plain "libgdal". Ties are settled by the bytes of the
      // name.
      return std::make_tuple(!support::equals_ignore_ascii_case(p.name, lowered_query), !p.recommended,
                             std::string_view(p.name));
    };
    return key(a) < key(b);
  });
}

}  // namespace

SearchGeoPackagesResult search_packages(const SearchGeoPackagesPayload& request) {
  const auto locale = TemplateLocale::parse(request.language.value_or("zh-CN"));
  SearchGeoPackagesResult result;
  result.query = std::string(support::trim_unicode(request.query));
  if (scalar_count(result.query) < kShortestQuery) return result;
  // A refused query ends the search before the catalogue is consulted and before the text could
  // become a micromamba argument.
  if (!is_safe_search_query(result.query)) {
    result.online_error = "搜索词含非法字符（仅字母数字与 ._-）";
    return result;
  }

  const std::string lowered_query = support::to_ascii_lower(result.query);
  Hits hits = catalogue_hits(lowered_query, locale);
  // A missing volume name and a blank one are treated alike: the search stays with the catalogue
  // and reports no online error.
  const auto volume = support::trim_unicode(request.volume_name ? *request.volume_name : std::string_view());
  if (!volume.empty()) {
    auto remote = conda_forge_answer(volume, result.query, lowered_query);
    if (remote) {
      result.online = true;
      result.from_cache = remote->from_cache;
      merge_remote(hits, remote->packages, locale);
    } else {
      result.online_error = std::move(remote.error());
    }
  }
  rank(hits.packages, lowered_query);
  result.packages = std::move(hits.packages);
  return result;
}

}  // namespace tessellar::conda
