#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace tessellar::support {

// The whole content of a regular file in one go, or the system's error (interrupted reads
// retried). Anything else is refused at once, without reading: a folder with "Is a directory",
// a FIFO, socket or device with `not_a_regular_file()`, since reading those may wait for ever.
tl::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// "not a regular file".
std::error_code not_a_regular_file();

}  // namespace tessellar::support
