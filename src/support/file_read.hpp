#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace tessellar::support {

// The whole content of a file in one go, or the system's error (interrupted reads retried).
tl::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// The same for the file `name` in the folder open as `folder_fd`, the text's capacity exceeding
// its size by at least `spare` bytes (for parsers that read a little past the end).
tl::expected<std::string, std::error_code> read_whole_file_at(int folder_fd, const char* name, std::size_t spare = 0);

}  // namespace tessellar::support
