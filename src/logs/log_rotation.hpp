#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>

namespace tessellar::logs {

// A current log of this size or more is moved aside at start-up.
inline constexpr std::uintmax_t kRotationThresholdBytes = 10'485'760;
inline constexpr std::size_t kRotatedLogsKept = 5;

// Moves an oversized current log in `dir` to the rotated name for `seconds`, replacing a file of
// that name. A failed rename is reported on `diagnostics` and leaves the log in place.
// True only when a log was moved aside.
bool rotate_oversized_log(const std::filesystem::path& dir, std::uint64_t seconds, std::ostream& diagnostics);

// Deletes all but the rotated logs with the greatest names; failures are silent.
void prune_rotated_logs(const std::filesystem::path& dir);

}  // namespace tessellar::logs
