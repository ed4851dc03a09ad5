#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessellar::support {

// A Semantic Versioning 2.0.0 version.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // identifiers, e.g. {"beta", "1"}
  std::string build;                     // metadata, ignored by precedence
};

// nullopt when the text is not a semantic version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: negative when a < b, zero when equal, positive when a > b. Build metadata plays
// no part.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// Precedence, then the build metadata as the last tie-break (its identifiers compared like
// pre-release ones, no metadata lowest): a total order, for callers that must tell two builds
// of one version apart.
int compare_versions_and_builds(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace tessellar::support
