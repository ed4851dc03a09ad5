#pragma once

#include <filesystem>
#include <string>

#include "error/app_error.hpp"

namespace tessellar::support {

// The SHA-256 digest of the file's bytes in lower-case hex; Io when the file cannot be read.
error::Result<std::string> sha256_file_hex(const std::filesystem::path& file);

}  // namespace tessellar::support
