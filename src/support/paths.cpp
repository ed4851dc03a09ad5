#include "support/paths.hpp"

namespace tessellar::support {

std::vector<std::filesystem::path> path_components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> components;
  for (const auto& element : path) {
    if (element.empty() || (element == "." && !components.empty())) continue;
    components.push_back(element);
  }
  return components;
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a) == path_components(b);
}

}  // namespace tessellar::support
