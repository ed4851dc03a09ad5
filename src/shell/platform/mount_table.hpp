#pragma once

// The process's mount table, one entry a mount.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessellar::shell::platform {

// The kernel's mount table as this process sees it.
inline constexpr const char* kProcessMountTable = "/proc/self/mountinfo";

struct MountEntry {
  std::string mount_point;
  std::string dev;  // "major:minor"
  std::string fs_type;
  std::string source;
  bool read_only = false;
};

// The entries of a mount table's text in its order; a line of another form is skipped.
std::vector<MountEntry> parse_mounts(const std::string& mount_table);

// The mount points at `folder` or below it (whole components compared), bind mounts included, in
// table order; none when the table cannot be read.
std::optional<std::vector<std::filesystem::path>> mount_points_within(
    const std::filesystem::path& folder, const std::filesystem::path& mountinfo = kProcessMountTable);

}  // namespace tessellar::shell::platform
