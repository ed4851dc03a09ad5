#pragma once

// Small shared pieces of the conda scan: where a path lies (on a volume's mounts, in a data
// root, on external media), how much a folder takes, and the times of a folder as scan records
// write them. None keeps state or takes a lock; those that look at the file system block.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessellar::conda {

// The location kinds of an environment: inside a data root, on external media, on this machine.
inline constexpr std::string_view kLocationSandbox = "沙箱";
inline constexpr std::string_view kLocationRemovable = "外置介质";
inline constexpr std::string_view kLocationLocal = "本机";

// Whether the path, canonicalised, lies on one of the mounts (each canonicalised): the root
// mount "/" claims every path outside the volumes root, any other mount the paths at or below
// it, by components.
bool path_on_any_mount(const std::filesystem::path& path, const std::vector<std::filesystem::path>& mounts);

// Whether the path lies at or below the data directory (both canonicalised), or any of its
// components is the product folder's name in any ASCII letter case.
bool is_sandbox_path(const std::filesystem::path& path);

// Whether the path's text, lower-cased, lies below the volumes root (macOS: "/volumes/").
bool is_removable_path(const std::filesystem::path& path);

// The bytes of the regular files at or below the path, links never followed, unreadable parts
// counted 0, the sum saturating.
std::uint64_t calculate_dir_size(const std::filesystem::path& path);

// The creation and modification times of a path (links followed), as
// "YYYY-MM-DDTHH:MM:SSZ"; empty where the file system does not give the time.
struct PathTimes {
  std::string created_at;
  std::string modified_at;
};
PathTimes path_times(const std::filesystem::path& path);

}  // namespace tessellar::conda
