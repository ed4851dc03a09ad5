#pragma once

// The per-volume cache of conda-forge answers: <cache folder>/conda-forge-search/<query>.json, the
// cache folder of the data root being the desktop's for the boot volume (toolchain::cache_dir),
// one file per trimmed, ASCII-lower-cased query, fresh for a day.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "services/dashboard/conda/search/conda_forge_search.hpp"
#include "support/time.hpp"

namespace tessellar::conda {

// An answer is fresh while it is at most this old.
inline constexpr std::uint64_t kSearchCacheFreshSeconds = 86'400;

std::filesystem::path conda_forge_search_cache_file(const std::filesystem::path& data_root, std::string_view query);

// The cached packages; nothing for a missing, unreadable or unparsable file, another format
// version, an empty list, or (unless stale answers are allowed) an answer older than a day at
// `now`.
std::optional<std::vector<RemotePackage>> read_search_cache(const std::filesystem::path& data_root,
                                                            std::string_view query, bool allow_stale,
                                                            std::uint64_t now_unix = support::unix_seconds_now());

// Stores a non-empty answer fetched at `now_unix`, replacing the file in one step; a failure
// only costs the next search a miss.
void write_search_cache(const std::filesystem::path& data_root, std::string_view query,
                        const std::vector<RemotePackage>& packages,
                        std::uint64_t now_unix = support::unix_seconds_now());

}  // namespace tessellar::conda
