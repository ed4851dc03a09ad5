#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace tessellar::support {

// Whether the path names a regular file, symbolic links followed; false when it cannot be read.
inline bool is_existing_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Whether the path names a directory, symbolic links followed; false when it cannot be read.
inline bool is_existing_directory(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// Whether a path given as text holds a NUL. The system reads a path only up to its first NUL,
// so such a text checked as a whole would name another file.
inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The refusal of an output path holding a NUL.
inline constexpr std::string_view kNulPathRefusal = "outputPath 含有非法空字符";

// A path argument as a path: none when it is not absolute or holds a NUL.
std::optional<std::filesystem::path> absolute_path_argument(std::string_view text);

// The path's components: the root, then each name; repeated separators, "." after the start
// and a trailing separator leave no component of their own.
std::vector<std::filesystem::path> path_components(const std::filesystem::path& path);

// Whether two paths have the same components, compared without touching the file system.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `path` is `base` or lies below it, by components, without touching the file system.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& base);

// The canonical form (links and relative parts resolved), or the path unchanged when it cannot
// be had.
std::filesystem::path canonical_or_same(const std::filesystem::path& path);

// Where a link that leads nowhere yet would lead (followed through further links, as dotfile
// managers leave them before the folder exists), or the path unchanged when it is no such link.
std::filesystem::path dangling_link_target_or_same(const std::filesystem::path& path);

}  // namespace tessellar::support
