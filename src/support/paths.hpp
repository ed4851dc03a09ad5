#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace tessellar::support {

// Whether the path names a regular file, symbolic links followed; false when it cannot be read.
inline bool is_existing_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Whether the path names a directory, symbolic links followed; false when it cannot be read.
inline bool is_existing_directory(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// The path with every link resolved, or the path as given when it cannot be resolved.
inline std::filesystem::path canonical_or_self(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

// The path's components: the root, then each name; repeated separators, "." after the start
// and a trailing separator leave no component of their own.
std::vector<std::filesystem::path> path_components(const std::filesystem::path& path);

// Whether two paths have the same components, compared without touching the file system.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tessellar::support
