#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace tessellar::support {

// The whole content of a regular file in one go, or the system's error (interrupted reads
// retried). Anything else is refused at once, without reading: a folder with "Is a directory",
// a FIFO, socket or device with `not_a_regular_file()`, since reading those may wait for ever.
tl::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// The same for the file `name` in the folder open as `folder_fd`, the text's capacity exceeding
// its size by at least `spare` bytes (for parsers that read a little past the end).
tl::expected<std::string, std::error_code> read_whole_file_at(int folder_fd, const char* name, std::size_t spare = 0);

// "not a regular file".
std::error_code not_a_regular_file();

}  // namespace tessellar::support
