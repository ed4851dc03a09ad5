/*
 * Compares paths by their components and resolves links without throwing file system errors. The
 * comparisons rest on path_components, which evens out spelling but asks the file system nothing.
 */
#include "support/paths.hpp"

#include <algorithm>
#include <string>

namespace tessellar::support {

std::vector<std::filesystem::path> path_components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> components;
  for (const auto& element : path) {
    // "/a//b/./c/" gives "/", "a", "b", "c". A leading "." stays, so "./x" and "x" differ, and
    // ".." is never folded.
    if (element.empty() || (element == "." && !components.empty())) continue;
    components.push_back(element);
  }
  return components;
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a) == path_components(b);
}

bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& base) {
  const auto inner = path_components(path);
  const auto outer = path_components(base);
  // The size check comes first, because std::equal reads as many elements of inner as outer has.
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::optional<std::filesystem::path> absolute_path_argument(std::string_view text) {
  if (holds_nul(text)) return std::nullopt;
  std::filesystem::path path{std::string(text)};
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::filesystem::path canonical_or_same(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

std::filesystem::path dangling_link_target_or_same(const std::filesystem::path& path) {
  // More hops than this is a loop.
  constexpr int kMaxHops = 40;
  std::filesystem::path at = path;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    std::error_code ec;
    // exists() follows links, so only a link whose target is missing goes on to the next hop.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec)) || std::filesystem::exists(at, ec)) {
      return at;
    }
    const auto target = std::filesystem::read_symlink(at, ec);
    if (ec) return at;
    // A relative target counts from the folder holding the link, not from the working directory.
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return path;
}

}  // namespace tessellar::support
