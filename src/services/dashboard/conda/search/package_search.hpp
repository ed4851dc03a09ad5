#pragma once

// The package picker's search: catalogue packages whose name contains the query and, when a
// volume is named, what conda-forge knows through that volume's micromamba (or its cache).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "services/dashboard/conda/catalogue/package_info.hpp"

namespace tessellar::conda {

struct SearchGeoPackagesPayload {
  std::string query;
  std::optional<std::string> language;
  // The current volume; when given, conda-forge is searched as well.
  std::optional<std::string> volume_name;
};

// Only confirmed names. `online_error` is the internal reason conda-forge results are missing
// (or the query was refused); the front end picks its own wording by it.
struct SearchGeoPackagesResult {
  std::string query;
  std::vector<GeoPackageInfo> packages;
  bool online = false;
  std::optional<std::string> online_error;
  bool from_cache = false;
};

// The longest answer.
inline constexpr std::size_t kSearchAnswerLimit = 30;

// The trimmed query's hits, ranked: a name equal to the query first, then catalogue
// packages, then by name. Never fails: a refused query, an unknown volume or a failed
// conda-forge search shows in `online` and `onlineError`. Blocks while micromamba runs.
SearchGeoPackagesResult search_packages(const SearchGeoPackagesPayload& request);

}  // namespace tessellar::conda

TESSELLAR_JSON_CODEC(tessellar::conda::SearchGeoPackagesPayload);
TESSELLAR_JSON_CODEC(tessellar::conda::SearchGeoPackagesResult);
