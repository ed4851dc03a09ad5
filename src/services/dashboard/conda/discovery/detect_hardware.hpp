#pragma once

// The physical disks and their volumes, asked afresh of the disk utility on every call (see
// shell/platform/diskutil.hpp). A volume, everywhere in the system, is one physical disk,
// addressed by its display name. Every function here blocks while the utility runs: callers
// run them on the worker pool. Nothing is cached and no lock is taken.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/app_error.hpp"
#include "support/json_codec.hpp"

namespace tessellar::conda {

enum class DiskKind { Internal, External };

// One physical disk: its display name (the label of its volume, else its hardware name), its
// kind and its whole-disk identifier ("disk" and decimal digits, e.g. disk0).
struct DiskInfo {
  std::string name;
  DiskKind kind = DiskKind::Internal;
  std::string device_id;
};

// The disks in the order the utility lists them.
struct DiskScanResult {
  std::uint32_t total = 0;
  std::vector<DiskInfo> disks;
};

// "Internal" or "External", as the scan's log lines write the kind.
std::string_view disk_kind_log_text(DiskKind kind);

// The utility's standard output (lossy UTF-8) for the two arguments, or Other "执行 diskutil
// 失败: {}" when it cannot start and "diskutil {} {} 失败: {}" with its trimmed standard error
// when it fails.
error::Result<std::string> run_command(std::string_view first, std::string_view second);

// The trimmed text after the first line (trimmed) that starts with `label` (colon included)
// and has a non-empty value; nothing when no line has one.
std::optional<std::string> parse_diskutil_field(std::string_view output, std::string_view label);

// "/" first, then the mount points of the other volumes (shell::platform::volume_mount_points).
std::vector<std::filesystem::path> collect_macos_mount_points();

// The volume on a mount path and the physical disk that carries it.
struct VolumeMapping {
  std::string volume_name;
  std::string disk_id;
};

// Nothing when the utility fails, the volume has no name (or "Not applicable…"), or its
// identifier leads to no physical disk.
std::optional<VolumeMapping> fetch_macos_volume_mapping(const std::filesystem::path& mount);

// The scan's naming rule for one mount, on the map of disk id → display name: a disk's first
// name is entered; the root volume's name ("/") replaces any other; a " - Data" name never
// replaces a name, and any other name replaces a " - Data" one; otherwise the earlier stays.
void enter_volume_name(std::unordered_map<std::string, std::string>& names, const std::filesystem::path& mount,
                       VolumeMapping mapping);

// Follows "APFS Physical Store:" or the chain of "Part of Whole:" from `identifier` to a
// physical disk id; at most 9 lookups (depths 0 to 8).
std::optional<std::string> resolve_macos_physical_disk_id_inner(const std::string& identifier, std::uint8_t depth);

// "disk0s2" → "disk0", "disk12" → "disk12"; nothing for texts that do not start "disk<digit>".
std::optional<std::string> physical_disk_from_identifier(std::string_view identifier);

// Every physical disk, named by its mounted volumes (the root volume's name wins, a " - Data"
// name never replaces another), else by its media name, else by its identifier. Fails when
// the listing fails or lists no disk.
error::Result<DiskScanResult> scan_disks();

}  // namespace tessellar::conda

TESSELLAR_JSON_CODEC(tessellar::conda::DiskKind);
TESSELLAR_JSON_CODEC(tessellar::conda::DiskInfo);
TESSELLAR_JSON_CODEC(tessellar::conda::DiskScanResult);
