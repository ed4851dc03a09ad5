#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tessellar::updater {

// Puts the one file of a gzip-compressed tar archive in the place of `target`. The archive
// must hold exactly one entry, a regular file with a relative path without "..", of at most
// `max_unpacked_bytes`. The file is unpacked into a new temporary folder beside the target,
// given the target's mode, synced and renamed over the target, and the folder is synced. On
// any failure the temporary folder is removed and the target stays as it was.
support::Expected<void, std::string> install_archive(std::string_view archive, const std::filesystem::path& target,
                                                     std::uint64_t max_unpacked_bytes);

}  // namespace tessellar::updater
