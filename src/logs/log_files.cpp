/*
 * Derives the log folder from HOME and builds and recognises the names of log files.
 */
#include "logs/log_files.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "support/app_locations.hpp"

namespace tessellar::logs {
namespace {

// Shared by the builder and the matcher, so every name built here is recognised later. The
// trailing underscore keeps "tessellar_app.log" from matching.
constexpr std::string_view kRotatedPrefix = "tessellar_app_";
constexpr std::string_view kLogSuffix = ".log";

}  // namespace

std::chrono::system_clock::time_point system_now() { return std::chrono::system_clock::now(); }

std::filesystem::path home_folder() {
  // Only an unset HOME gives "."; an empty one gives an empty path.
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::filesystem::path(home) : std::filesystem::path(".");
}

std::filesystem::path app_log_dir() { return support::folder_in_use(support::log_folder_place(home_folder())); }

std::string rotated_log_name(std::uint64_t seconds) {
  return fmt::format("{}{}{}", kRotatedPrefix, seconds, kLogSuffix);
}

std::string crash_file_name(std::uint64_t seconds) { return fmt::format("crash-{}.log", seconds); }

bool is_rotated_log_name(std::string_view name) {
  // Replacing invalid UTF-8 cannot touch the ASCII prefix and suffix, so raw bytes decide alike.
  return name.starts_with(kRotatedPrefix) && name.ends_with(kLogSuffix);
}

}  // namespace tessellar::logs
