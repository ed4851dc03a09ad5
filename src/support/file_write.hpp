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

// Writes `bytes` into a new file of the folder named `stem`, six random characters and `suffix`
// ("geo.k3XbQ9.environment.yml"), never one that exists, readable by its owner only; answers its
// path. A failed write removes the file again.
tl::expected<std::filesystem::path, std::error_code> write_unique_file(const std::filesystem::path& folder,
                                                                       std::string_view stem, std::string_view suffix,
                                                                       std::string_view bytes);

}  // namespace tessellar::support
