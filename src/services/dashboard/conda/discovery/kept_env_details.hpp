#pragma once

// The scan cache's detail documents kept decoded, one per prefix, for as long as the stored text
// stays the same: revalidating or loading an unchanged environment shares its package and
// history lists instead of decoding the document again.

#include <memory>
#include <string>

#include "services/dashboard/conda/discovery/conda_meta.hpp"

namespace tessellar::conda {

// read_env_detail of `detail_json`, shared with the lists decoded last time for `prefix` when the
// text is byte for byte the same; null for an unreadable document, which is not kept.
std::shared_ptr<const EnvDetail> kept_env_detail(const std::string& prefix, const std::string& detail_json);

}  // namespace tessellar::conda
