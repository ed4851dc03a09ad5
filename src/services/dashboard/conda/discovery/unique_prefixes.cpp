/*
 * Filters the prefixes found for each installation so that one environment is listed once across a
 * scan. prefix_claims must first receive all roots, since a prefix is judged against the other
 * installations too; the same claims object then goes through each claim_prefixes call, and its
 * taken set carries earlier results forward.
 */
#include "services/dashboard/conda/discovery/unique_prefixes.hpp"

#include <algorithm>

#include "logs/logger.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUniquePrefixesLog = "tessellar_lib::services::dashboard::conda::detect_conda";

// The places an installation lists: its root, its "env" folder and the folders of its "envs".
bool listed_directly_by(const fs::path& prefix, const fs::path& root) {
  if (support::same_components(prefix, root) || support::same_components(prefix, root / "env")) return true;
  // For /opt/conda/envs/x the parent is /opt/conda/envs and its parent /opt/conda, which must
  // equal the root. Deeper folders do not match.
  const fs::path parent = prefix.parent_path();
  return parent.filename() == "envs" && support::same_components(parent.parent_path(), root);
}

bool held_elsewhere(const PrefixClaims& claims, const fs::path& own_root, const fs::path& prefix) {
  // Tested first because the claims include the installation's own root, which would otherwise
  // count as another holder.
  if (support::starts_with_components(prefix, own_root)) return false;
  return std::any_of(claims.roots.begin(), claims.roots.end(),
                     [&](const fs::path& root) { return listed_directly_by(prefix, root); });
}

}  // namespace

PrefixClaims prefix_claims(const std::vector<fs::path>& roots) {
  PrefixClaims claims;
  for (const auto& root : roots) claims.roots.push_back(support::canonical_or_same(root));
  return claims;
}

std::vector<fs::path> claim_prefixes(PrefixClaims& claims, const fs::path& root, std::vector<fs::path> prefixes) {
  const fs::path own_root = support::canonical_or_same(root);
  std::vector<fs::path> kept;
  for (auto& prefix : prefixes) {
    const fs::path canonical = support::canonical_or_same(prefix);
    // The order matters: a prefix held elsewhere is skipped before the insert, so it stays free
    // for the installation that lists it.
    if (held_elsewhere(claims, own_root, canonical) || !claims.taken.insert(canonical.string()).second) {
      logs::debug(kUniquePrefixesLog, "跳过重复环境 {} (即 {})", support::path_text(prefix),
                  support::path_text(canonical));
      continue;
    }
    // Keeps the caller's spelling; the canonical form serves only for comparison.
    kept.push_back(std::move(prefix));
  }
  return kept;
}

}  // namespace tessellar::conda
