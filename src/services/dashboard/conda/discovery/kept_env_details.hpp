#pragma once

// The scan cache's detail documents kept decoded, one per prefix, for as long as the stored text
// stays the same: revalidating or loading an unchanged environment copies its package and
// history lists instead of decoding the document again.

#include <optional>
#include <string>

#include "services/dashboard/conda/discovery/conda_meta.hpp"

namespace tessellar::conda {

// read_env_detail of `detail_json`, reusing the lists decoded last time for `prefix` when the
// text is byte for byte the same. An unreadable document is not kept.
std::optional<EnvDetail> kept_env_detail(const std::string& prefix, const std::string& detail_json);

}  // namespace tessellar::conda
