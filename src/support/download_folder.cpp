/*
 * Picks a path for a new file by testing which names exist, creating nothing, so the answer holds
 * only for the moment of the test.
 */
#include "support/download_folder.hpp"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "logs/log_files.hpp"
#include "support/time.hpp"

namespace tessellar::support {
namespace {

constexpr int kLastNumberedCopy = 999;

bool is_taken(const std::filesystem::path& path) {
  std::error_code ec;
  // A failed query gives false instead of throwing, so a path that cannot be examined counts as
  // free.
  return std::filesystem::exists(path, ec);
}

}  // namespace

std::filesystem::path downloads_folder() { return logs::home_folder() / "Downloads"; }

std::filesystem::path free_file_path(const std::filesystem::path& folder, std::string_view file_name) {
  const std::filesystem::path name{std::string(file_name)};
  const auto candidate = folder / name;
  if (!is_taken(candidate)) return candidate;
  // Split at the last dot: a taken "a.tar.gz" is followed by "a.tar-2.gz".
  const auto stem = name.stem().string();
  const auto extension = name.extension().string();
  for (int number = 2; number <= kLastNumberedCopy; ++number) {
    auto numbered = folder / fmt::format("{}-{}{}", stem, number, extension);
    if (!is_taken(numbered)) return numbered;
  }
  return folder / fmt::format("{}-{}{}", stem, unix_seconds_now(), extension);
}

}  // namespace tessellar::support
