#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace tessellar::support {

// The whole content of a file in one go, or the system's error (interrupted reads retried).
tl::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace tessellar::support
