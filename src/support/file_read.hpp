#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace tessellar::support {

// The file's first `max_bytes` bytes (all of a shorter file) in one go, or the system's error
// (interrupted reads retried). A bound keeps a file that grows while it is read from filling
// memory.
tl::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes);

// The whole content of a file.
inline tl::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  return read_file_prefix(path, std::numeric_limits<std::size_t>::max());
}

}  // namespace tessellar::support
