#pragma once

#include <filesystem>
#include <system_error>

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

}  // namespace tessellar::support
