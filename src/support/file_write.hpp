#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace tessellar::support {

// Writes `bytes` to the file in place, creating it (0666 before the umask) or truncating what
// it held. Unlike the atomic write, a failure can leave part of the bytes behind.
tl::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tessellar::support
