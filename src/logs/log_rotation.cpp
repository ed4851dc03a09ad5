/*
 * Limits how much the log folder holds, by moving a large current log aside under a numbered name
 * and deleting surplus numbered logs. Filesystem failures come back as error codes, and pruning
 * goes by names alone, not by file times.
 */
#include "logs/log_rotation.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "logs/log_files.hpp"

namespace tessellar::logs {

bool rotate_oversized_log(const std::filesystem::path& dir, std::uint64_t seconds, std::ostream& diagnostics) {
  const auto current = dir / kCurrentLogName;
  std::error_code ec;
  const auto size = std::filesystem::file_size(current, ec);
  // A missing or unreadable log also ends here, without a diagnostic.
  if (ec || size < kRotationThresholdBytes) return false;

  const auto rotated = dir / rotated_log_name(seconds);
  std::filesystem::rename(current, rotated, ec);
  if (ec) {
    fmt::print(diagnostics, "[logs] 轮转失败 {} -> {}: {}\n", current.string(), rotated.string(), ec.message());
    return false;
  }
  return true;
}

void prune_rotated_logs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;

  std::vector<std::string> rotated;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    auto name = it->path().filename().string();
    if (is_rotated_log_name(name)) rotated.push_back(std::move(name));
  }
  // Also keeps the unsigned subtraction below from wrapping.
  if (rotated.size() <= kRotatedLogsKept) return;

  // Text order equals age only while the seconds have equally many digits: "999" would sort after
  // "1000". With seven names the excess is two, so the first two go.
  std::sort(rotated.begin(), rotated.end());
  const auto excess = rotated.size() - kRotatedLogsKept;
  for (std::size_t i = 0; i < excess; ++i) {
    // unlink, not remove: a folder that happens to carry such a name is not ours to delete.
    ::unlink((dir / rotated[i]).c_str());
  }
}

}  // namespace tessellar::logs
