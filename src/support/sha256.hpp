#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace tessellar::support {

// The SHA-256 digest of the file's bytes in lower-case hex; Io when the file cannot be read.
error::Result<std::string> sha256_file_hex(const std::filesystem::path& file);

// The SHA-256 digest of the bytes in lower-case hex.
error::Result<std::string> sha256_hex(std::string_view bytes);

}  // namespace tessellar::support
