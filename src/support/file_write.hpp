#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include <sys/types.h>
#include <tl/expected.hpp>

namespace tessellar::support {

// Writes `bytes` as the whole content of the file, creating it (with `mode` before the umask)
// or truncating what it held; interrupted writes are retried. Not atomic: a failure may leave
// the file partly written. Use write_file_atomically where the old content must survive.
tl::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                                     mode_t mode = 0666);

}  // namespace tessellar::support
