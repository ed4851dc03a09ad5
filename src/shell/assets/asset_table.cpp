/*
 * A binary search finds an asset by its exact key, which works only while the table is sorted by
 * path.
 */
#include "shell/assets/asset_table.hpp"

#include <algorithm>

namespace tessellar::shell {

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.assets.begin(), table.assets.end(), key,
                             [](const EmbeddedAsset& asset, std::string_view k) { return asset.path < k; });
  // A missing key lands on the next greater path or the end.
  if (it == table.assets.end() || it->path != key) return nullptr;
  return &*it;
}

}  // namespace tessellar::shell
