#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "support/expected.hpp"

namespace tessellar::support {

// The SHA-256 digest of the file's bytes in lower-case hex; the system's error when the file
// cannot be read.
support::Expected<std::string, std::error_code> sha256_file_hex(const std::filesystem::path& file);

// The SHA-256 digest of the bytes in lower-case hex.
support::Expected<std::string, std::error_code> sha256_hex(std::string_view bytes);

}  // namespace tessellar::support
