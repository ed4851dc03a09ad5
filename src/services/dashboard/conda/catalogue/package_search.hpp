#pragma once

// The package picker's search: catalogue packages whose name contains the query and, when a
// volume is named, what conda-forge knows through that volume's micromamba (or its cache).

#include <cstddef>

#include "services/dashboard/conda/templates/conda_template.hpp"

namespace tessellar::conda {

// The longest answer.
inline constexpr std::size_t kSearchAnswerLimit = 30;

// The trimmed query's hits, ranked: a name equal to the query first, then catalogue
// packages, then by name. Never fails: a refused query, an unknown volume or a failed
// conda-forge search shows in `online` and `onlineError`. Blocks while micromamba runs.
SearchGeoPackagesResult search_packages(const SearchGeoPackagesPayload& request);

}  // namespace tessellar::conda
