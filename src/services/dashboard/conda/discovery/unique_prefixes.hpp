#pragma once

// Which environment folders a volume scan lists, so that each environment appears once, under
// its canonical prefix: a link inside one installation's envs folder to an environment that
// another installation of the volume lists is left to that installation, and a prefix already
// listed (two links, or a link beside its target) is not listed again.

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace tessellar::conda {

struct PrefixClaims {
  std::vector<std::filesystem::path> roots;  // every installation root of the scan, canonical
  std::unordered_set<std::string> taken;     // canonical prefixes already listed, as text
};

// The claims of a scan whose installations lie at these roots (canonicalised here).
PrefixClaims prefix_claims(const std::vector<std::filesystem::path>& roots);

// The prefixes of the installation at `root` that it lists: in their order, without those whose
// canonical form lies outside `root` where another root lists it (the root itself, its "env" or
// a folder of its "envs"), and without those already taken; the ones kept are taken.
std::vector<std::filesystem::path> claim_prefixes(PrefixClaims& claims, const std::filesystem::path& root,
                                                  std::vector<std::filesystem::path> prefixes);

}  // namespace tessellar::conda
