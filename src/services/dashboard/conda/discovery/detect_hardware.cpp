/*
 * Builds the list of physical disks from two kinds of diskutil question. scan_disks first asks
 * about each mounted volume, follows its identifier to a physical disk and collects one volume
 * name per disk. It then reads the physical disk listing and looks each heading's disk up in that
 * map, so the map has to be complete before the listing is walked. A volume that cannot be mapped
 * is skipped and costs its disk only that name, while a failed or empty listing fails the whole
 * scan.
 */
#include "services/dashboard/conda/discovery/detect_hardware.hpp"

#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "shell/platform/diskutil.hpp"
#include "support/json_record.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

TESSELLAR_JSON_ENUM(tessellar::conda::DiskKind, enum_text(R::Internal, "internal"), enum_text(R::External, "external"));

TESSELLAR_JSON_RECORD(tessellar::conda::DiskInfo, field("name", &R::name), field("kind", &R::kind),
                      field("deviceId", &R::device_id));

TESSELLAR_JSON_RECORD(tessellar::conda::DiskScanResult, field("total", &R::total), field("disks", &R::disks));

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDetectHardwareLog = "detect_hardware";
// Depths 0 to 8: one chain runs at most nine lookups.
constexpr std::uint8_t kMaxChainDepth = 8;

// Splits at line feeds, dropping a carriage return before each.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into the text, so the caller keeps it alive while using them. Text that
  // ends in a line feed yields a last empty line: "a\r\nb\n" gives "a", "b" and "".
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// The hardware name costs one more diskutil run, so it is asked only for a disk that no mounted
// volume has named. If that run fails or has no media name, the identifier itself is the name.
std::string disk_display_name(const std::unordered_map<std::string, std::string>& names, const std::string& device_id) {
  if (const auto named = names.find(device_id); named != names.end()) return named->second;
  if (auto info = run_command("info", device_id)) {
    if (auto media = parse_diskutil_field(*info, "Device / Media Name:")) return std::move(*media);
  }
  return device_id;
}

}  // namespace

void enter_volume_name(std::unordered_map<std::string, std::string>& names, const fs::path& mount,
                       VolumeMapping mapping) {
  // The name is passed as an lvalue and therefore copied, which leaves mapping.volume_name intact
  // for the comparison and the move below.
  const auto [stored, inserted] = names.try_emplace(mapping.disk_id, mapping.volume_name);
  if (inserted) return;
  constexpr std::string_view kDataSuffix = " - Data";
  // With "Work - Data" stored, "Work" replaces it; a later "Tools" then changes nothing, because
  // the stored name no longer holds the suffix. The root mount skips the suffix test altogether.
  const bool replace = mount == fs::path("/") || (mapping.volume_name.find(kDataSuffix) == std::string::npos &&
                                                  stored->second.find(kDataSuffix) != std::string::npos);
  if (replace) stored->second = std::move(mapping.volume_name);
}

// Wording for log lines only; the JSON texts are the lower-case ones of the enum table above.
std::string_view disk_kind_log_text(DiskKind kind) { return kind == DiskKind::External ? "External" : "Internal"; }

error::Result<std::string> run_command(std::string_view first, std::string_view second) {
  auto run = shell::platform::run_diskutil({std::string(first), std::string(second)});
  if (!run) return error::fail(error::AppError::other(shell::platform::disk_source_failure(run.error().detail)));
  // A run that started but ended with a non-zero status is a failure too, so callers never parse
  // the output of a failed question.
  if (run->exit_status != 0) {
    return error::fail(error::AppError::other(shell::platform::disk_question_failure(
        first, second, support::trim_unicode(support::lossy_utf8(run->standard_error)))));
  }
  return support::lossy_utf8(run->standard_output);
}

std::optional<std::string> parse_diskutil_field(std::string_view output, std::string_view label) {
  for (const auto line : split_lines(output)) {
    const auto trimmed = support::trim_unicode(line);
    if (!trimmed.starts_with(label)) continue;
    const auto value = support::trim_unicode(trimmed.substr(label.size()));
    // A matching line without a value does not end the search; a later line with the same label
    // can still supply one.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::vector<fs::path> collect_macos_mount_points() { return shell::platform::volume_mount_points(); }

std::optional<VolumeMapping> fetch_macos_volume_mapping(const fs::path& mount) {
  const auto info = run_command("info", support::path_text(mount));
  if (!info) return std::nullopt;
  auto volume_name = parse_diskutil_field(*info, "Volume Name:");
  // The name is checked before the disk is resolved, so an unnamed volume costs one diskutil run
  // and not a whole chain of them.
  if (!volume_name || volume_name->starts_with("Not applicable")) return std::nullopt;
  const auto identifier = parse_diskutil_field(*info, "Device Identifier:");
  if (!identifier) return std::nullopt;
  auto disk_id = resolve_macos_physical_disk_id_inner(*identifier, 0);
  if (!disk_id) return std::nullopt;
  return VolumeMapping{std::move(*volume_name), std::move(*disk_id)};
}

// Each step asks about one identifier. A physical store ends the walk at once: disk3s1 with store
// disk0s2 gives disk0. Without a store, disk4s2 leads to its whole disk4, which names itself as
// its whole and so gives disk4. A failed lookup at any step gives nothing.
std::optional<std::string> resolve_macos_physical_disk_id_inner(const std::string& identifier, std::uint8_t depth) {
  if (depth > kMaxChainDepth) return std::nullopt;
  const auto info = run_command("info", identifier);
  if (!info) return std::nullopt;
  // The store has to be tested before the whole disk: an APFS volume's whole is the synthesized
  // container disk, and following that alone could end at a disk that is not physical.
  if (const auto store = parse_diskutil_field(*info, "APFS Physical Store:"))
    return physical_disk_from_identifier(*store);
  const auto whole = parse_diskutil_field(*info, "Part of Whole:");
  if (!whole || *whole == identifier) return physical_disk_from_identifier(identifier);
  return resolve_macos_physical_disk_id_inner(*whole, static_cast<std::uint8_t>(depth + 1));
}

std::optional<std::string> physical_disk_from_identifier(std::string_view identifier) {
  const auto trimmed = support::trim_unicode(identifier);
  constexpr std::string_view kPrefix = "disk";
  if (trimmed.size() < kPrefix.size() || !trimmed.starts_with(kPrefix)) return std::nullopt;
  // Scanning starts behind the prefix and stops at the first non-digit: for "disk0s2" it runs from
  // 4 to 5, and the first five characters are "disk0". If it does not move, there was no number
  // and the text is rejected.
  std::size_t end = kPrefix.size();
  while (end < trimmed.size() && trimmed[end] >= '0' && trimmed[end] <= '9') ++end;
  if (end == kPrefix.size()) return std::nullopt;
  return std::string(trimmed.substr(0, end));
}

error::Result<DiskScanResult> scan_disks() {
  std::unordered_map<std::string, std::string> names;
  for (const auto& mount : collect_macos_mount_points()) {
    if (auto mapping = fetch_macos_volume_mapping(mount)) enter_volume_name(names, mount, std::move(*mapping));
  }

  const auto listing = run_command("list", "physical");
  if (!listing) return error::fail(listing.error());

  DiskScanResult result;
  std::unordered_set<std::string> listed;
  for (const auto line : split_lines(*listing)) {
    const auto trimmed = support::trim_unicode(line);
    // Only the heading lines of the listing pass, such as "/dev/disk4 (external, physical):". The
    // partition rows below a heading do not start with a device path.
    if (!trimmed.starts_with("/dev/disk") || trimmed.find("physical") == std::string_view::npos) continue;
    // The first word, "/dev/disk4", loses its five-character "/dev/" and becomes "disk4", the same
    // form as the keys of the name map. The prefix test above guarantees that those characters are
    // there.
    const auto word = trimmed.substr(0, trimmed.find_first_of(" \t"));
    std::string device_id(word.substr(std::string_view("/dev/").size()));
    if (!listed.insert(device_id).second) continue;
    const DiskKind kind = support::to_ascii_lower(trimmed).find("external") != std::string::npos ? DiskKind::External
                                                                                                 : DiskKind::Internal;
    // A braced list is evaluated from left to right, so the name is looked up before device_id is
    // moved from. Reordering the members of DiskInfo would break this.
    result.disks.push_back({disk_display_name(names, device_id), kind, std::move(device_id)});
  }
  if (result.disks.empty()) return error::fail(error::AppError::other(shell::platform::no_physical_disk_message()));
  // Checked before the cast below, which would otherwise wrap without notice.
  if (result.disks.size() > std::numeric_limits<std::uint32_t>::max()) {
    return error::fail(error::AppError::other(fmt::format("硬盘数量超出上限: {}", result.disks.size())));
  }
  result.total = static_cast<std::uint32_t>(result.disks.size());

  logs::info(kDetectHardwareLog, "卷扫描完成: 共 {} 块", result.total);
  for (const auto& disk : result.disks) {
    logs::info(kDetectHardwareLog, "  - {} ({}, {})", disk.name, disk_kind_log_text(disk.kind), disk.device_id);
  }
  return result;
}

}  // namespace tessellar::conda
