/*
 * Builds a diskutil-like view of the machine from the sysfs block tree, the mount table and a
 * folder of label links. Both public functions get their data from read_tables, which caches one
 * immutable DiskTables behind a mutex. read_block_nodes gives devices their diskN names,
 * node_of_mount ties a mount to its device, and info_text and list_physical print the result. The
 * lookups return pointers into the DiskTables and compare nodes by address, so a caller must hold
 * the shared pointer while using them and must not mix two tables.
 */
#include "shell/platform/linux_disks.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "shell/platform/mount_table.hpp"
#include "support/expected.hpp"
#include "support/file_read.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"

namespace tessellar::shell::platform {
namespace {

namespace fs = std::filesystem;

// One whole disk or partition as diskutil names it.
struct BlockNode {
  std::string kernel_name;  // sda, sda1, nvme0n1p2, dm-0
  std::string dev;          // "major:minor"
  std::string identifier;   // disk0, disk0s1
  // The node's own identifier for a plain disk, its disk's for a partition, and the first member's
  // for a stacked device whose member was found.
  std::string part_of_whole;
  bool whole = true;
  bool physical = true;  // a whole disk that "list physical" shows
  bool external = false;
  std::string model;  // of the whole disk
  std::uint64_t size_bytes = 0;
};

struct DiskTables {
  // Each whole disk is followed directly by its own partitions; list_physical depends on this
  // order.
  std::vector<BlockNode> nodes;
  std::vector<MountEntry> mounts;
  std::map<std::string, std::string> labels;  // kernel name → file-system label
};

struct Failure {
  std::string reason;
};

// Trimming matters because sysfs values end in a newline, which would break comparisons such as
// the one with "1".
std::optional<std::string> read_value(const fs::path& file) {
  auto content = support::read_whole_file(file);
  if (!content) return std::nullopt;
  return std::string(support::trim_unicode(support::lossy_utf8(*content)));
}

std::uint64_t read_sectors_as_bytes(const fs::path& file) {
  const auto text = read_value(file);
  if (!text) return 0;
  std::uint64_t sectors = 0;
  // Text that is not a number yields 0, as a missing file does. 2048 sectors give 1048576 bytes.
  std::istringstream(*text) >> sectors;
  return sectors * 512;  // the kernel counts 512-byte sectors whatever the device's own size
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// udev escapes label characters as \\xHH.
std::string unescape_hex(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Both digits must exist and be hexadecimal, otherwise the backslash is kept as it is. In
    // My\x20Disk the four escape characters become 2 * 16 + 0 = 32, a space.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex_value(name[i + 2]) >= 0 &&
        hex_value(name[i + 3]) >= 0) {
      out += static_cast<char>(hex_value(name[i + 2]) * 16 + hex_value(name[i + 3]));
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

std::map<std::string, std::string> read_labels(const fs::path& folder) {
  std::map<std::string, std::string> labels;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(it->path(), link_ec);
    if (link_ec) continue;
    // The link's name is the label and its target's last part the kernel name, so a link to
    // ../../sda1 is stored under sda1. emplace keeps the first label if two links lead to one
    // device.
    labels.emplace(target.filename().string(), unescape_hex(it->path().filename().string()));
  }
  return labels;
}

struct DiskEntry {
  std::string kernel_name;
  fs::path folder;
  bool is_virtual = false;
  bool stacked = false;
};

// Picks the devices worth numbering: the real ones, plus virtual ones built on other devices, such
// as dm-0 on sda3. A loop device with no members is left out.
std::vector<DiskEntry> list_disk_entries(const fs::path& sys_block, std::error_code& ec) {
  std::vector<DiskEntry> entries;
  for (fs::directory_iterator it(sys_block, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code resolve_ec;
    // The entries are links, and only the resolved path shows whether the device is virtual.
    fs::path resolved = fs::canonical(it->path(), resolve_ec);
    if (resolve_ec) resolved = it->path();
    DiskEntry entry{it->path().filename().string(), it->path(), false, false};
    entry.is_virtual = resolved.generic_string().find("/devices/virtual/") != std::string::npos;
    std::error_code members_ec;
    entry.stacked = entry.is_virtual && !fs::is_empty(it->path() / "slaves", members_ec) && !members_ec;
    if (!entry.is_virtual || entry.stacked) entries.push_back(std::move(entry));
  }
  // Identifiers are handed out by position, so directory order, which is unspecified, must not
  // decide them.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.kernel_name < b.kernel_name; });
  // Physical disks first, stacked devices after them, each group in name order.
  std::stable_partition(entries.begin(), entries.end(), [](const auto& e) { return !e.stacked; });
  return entries;
}

// Looks for /usb in the resolved device path, so a USB disk that does not report itself as
// removable still counts as external.
bool hangs_off_usb(const fs::path& folder) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(folder, ec);
  return !ec && resolved.generic_string().find("/usb") != std::string::npos;
}

std::string first_member(const fs::path& folder) {
  std::vector<std::string> members;
  std::error_code ec;
  for (fs::directory_iterator it(folder / "slaves", ec), end; !ec && it != end; it.increment(ec)) {
    members.push_back(it->path().filename().string());
  }
  // Sorted so that the choice among several members, as in a RAID array, does not depend on
  // directory order.
  std::sort(members.begin(), members.end());
  return members.empty() ? std::string() : members.front();
}

// Works in two passes. The first creates a node for each disk and its partitions, noting the first
// member of a stacked device. The second turns that member's kernel name into its identifier,
// which needs the complete list. Only a failure to list sys_block is reported; missing attributes
// leave empty or zero fields.
support::Expected<std::vector<BlockNode>, Failure> read_block_nodes(const fs::path& sys_block) {
  std::error_code ec;
  const auto entries = list_disk_entries(sys_block, ec);
  if (ec) return tl::unexpected(Failure{fmt::format("cannot read {}: {}", sys_block.string(), ec.message())});

  std::vector<BlockNode> nodes;
  std::map<std::string, std::string> first_members;  // identifier of a stacked device → member's kernel name
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const auto& entry = entries[index];
    BlockNode disk;
    disk.kernel_name = entry.kernel_name;
    disk.dev = read_value(entry.folder / "dev").value_or("");
    // With sda, sdb and dm-0 these are disk0, disk1 and disk2; partition 2 of sda becomes disk0s2.
    disk.identifier = fmt::format("disk{}", index);
    disk.part_of_whole = disk.identifier;
    disk.physical = !entry.stacked;
    disk.external = read_value(entry.folder / "removable") == "1" || hangs_off_usb(entry.folder);
    disk.model = read_value(entry.folder / "device" / "model").value_or("");
    disk.size_bytes = read_sectors_as_bytes(entry.folder / "size");
    if (entry.stacked) first_members[disk.identifier] = first_member(entry.folder);

    std::vector<std::pair<unsigned, BlockNode>> partitions;
    std::error_code parts_ec;
    for (fs::directory_iterator it(entry.folder, parts_ec), end; !parts_ec && it != end; it.increment(parts_ec)) {
      // Partition folders have a partition file holding a number, so this test also skips other
      // entries such as queue or slaves.
      const auto number_text = read_value(it->path() / "partition");
      unsigned number = 0;
      if (!number_text ||
          std::from_chars(number_text->data(), number_text->data() + number_text->size(), number).ec != std::errc()) {
        continue;
      }
      // The copy passes on the disk's model, external flag and part_of_whole; what differs is set
      // below.
      BlockNode part = disk;
      part.kernel_name = it->path().filename().string();
      part.dev = read_value(it->path() / "dev").value_or("");
      part.identifier = fmt::format("{}s{}", disk.identifier, number);
      part.whole = false;
      part.physical = false;
      part.size_bytes = read_sectors_as_bytes(it->path() / "size");
      partitions.emplace_back(number, std::move(part));
    }
    // Numeric order puts partition 10 after 2, which sorting by name would not.
    std::sort(partitions.begin(), partitions.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    nodes.push_back(std::move(disk));
    for (auto& [number, part] : partitions) nodes.push_back(std::move(part));
  }
  for (auto& node : nodes) {
    const auto member = first_members.find(node.part_of_whole);
    // Partitions of a stacked device carry the same part_of_whole key, so the whole test is what
    // keeps them attached to that device.
    if (!node.whole || member == first_members.end()) continue;
    const auto found =
        std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n.kernel_name == member->second; });
    if (found == nodes.end()) continue;
    // This may name a partition: dm-0 on sda3 gets disk0s3 when sda is disk0.
    node.part_of_whole = found->identifier;
    // A stacked device is known by the disk it is built on.
    node.model = found->model;
    node.external = found->external;
  }
  return nodes;
}

// Tries the device number, then the /dev name, then the pool label. Returns null when nothing
// matches, as is usual for proc or tmpfs.
const BlockNode* node_of_mount(const DiskTables& tables, const MountEntry& mount) {
  for (const auto& node : tables.nodes) {
    if (!mount.dev.empty() && node.dev == mount.dev) return &node;
  }
  // Some file systems (btrfs subvolumes) show an anonymous device number; their source names the device.
  if (mount.source.starts_with("/dev/")) {
    const std::string name = fs::path(mount.source).filename().string();
    for (const auto& node : tables.nodes) {
      if (node.kernel_name == name) return &node;
    }
    return nullptr;
  }
  // A ZFS dataset "pool/ROOT/debian" lives on the partitions labelled with its pool's name.
  const std::string pool = mount.source.substr(0, mount.source.find('/'));
  if (pool.empty()) return nullptr;
  for (const auto& [kernel_name, label] : tables.labels) {
    if (label != pool) continue;
    for (const auto& node : tables.nodes) {
      if (node.kernel_name == kernel_name) return &node;
    }
  }
  return nullptr;
}

// The system's own folders: what is mounted there is part of the installed system, not a volume.
bool is_system_mount_point(const fs::path& point) {
  static constexpr std::string_view kSystemFolders[] = {"usr",  "var", "etc", "opt",  "home", "root", "tmp",
                                                        "proc", "sys", "dev", "snap", "efi",  "nix"};
  const auto components = support::path_components(point);
  if (components.size() < 2) return true;  // "/" is the boot volume, not one of the others
  const std::string first = components[1].string();
  if (first.starts_with("boot")) return true;
  // Counting the root as the first component, /run/media/ann/usb is let through, while /run/media,
  // with three, and /run/user/1000, whose third is not media, count as system.
  if (first == "run") return components.size() < 4 || components[2] != "media";
  return std::find(std::begin(kSystemFolders), std::end(kSystemFolders), first) != std::end(kSystemFolders);
}

bool user_may_write(const LinuxDiskSources& sources, const MountEntry& mount) {
  if (mount.read_only) return false;
  // relative_path drops the leading slash; joined as an absolute path, the mount point would
  // replace sources.root altogether.
  const fs::path seen = sources.root / fs::path(mount.mount_point).relative_path();
  return ::access(seen.c_str(), W_OK) == 0;
}

std::string volume_name(const DiskTables& tables, const BlockNode& node, const MountEntry& mount) {
  // The label wins, then the mount folder's name. For "/" that name is empty, so the model or,
  // failing that, the kernel name is used.
  if (const auto label = tables.labels.find(node.kernel_name); label != tables.labels.end() && !label->second.empty()) {
    return label->second;
  }
  const std::string last = fs::path(mount.mount_point).filename().string();
  if (!last.empty()) return last;
  return node.model.empty() ? node.kernel_name : node.model;
}

std::string size_text(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Decimal steps: 500107862016 bytes are divided three times and print as 500.1 GB. Values past
  // the last unit stay in PB.
  while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  return unit == 0 ? fmt::format("{} B", bytes) : fmt::format("{:.1f} {}", value, kUnits[unit]);
}

void add_field(std::string& text, std::string_view label, std::string_view value) {
  text += fmt::format("   {:<27}{}\n", label, value);
}

std::string info_text(const DiskTables& tables, const BlockNode& node, const MountEntry* mount) {
  std::string text;
  add_field(text, "Device Identifier:", node.identifier);
  add_field(text, "Device Node:", "/dev/" + node.kernel_name);
  add_field(text, "Whole:", node.whole ? "Yes" : "No");
  add_field(text, "Part of Whole:", node.part_of_whole);
  if (node.whole && !node.model.empty()) add_field(text, "Device / Media Name:", node.model);
  text += '\n';
  if (mount != nullptr) {
    add_field(text, "Volume Name:", volume_name(tables, node, *mount));
    add_field(text, "Mounted:", "Yes");
    add_field(text, "Mount Point:", mount->mount_point);
    add_field(text, "File System Personality:", mount->fs_type);
  } else {
    add_field(text, "Mounted:", "No");
  }
  text += '\n';
  add_field(text, "Disk Size:", fmt::format("{} ({} Bytes)", size_text(node.size_bytes), node.size_bytes));
  add_field(text, "Device Location:", node.external ? "External" : "Internal");
  return text;
}

// The address comparison works only if node is an element of tables.nodes, not a copy.
const MountEntry* first_mount_of(const DiskTables& tables, const BlockNode& node) {
  for (const auto& mount : tables.mounts) {
    if (node_of_mount(tables, mount) == &node) return &mount;
  }
  return nullptr;
}

// Makes different spellings of one folder comparable: /mnt/./usb/ becomes /mnt/usb, while "/"
// keeps its slash.
std::string normalised(std::string_view path) {
  std::string text = fs::path(path).lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

support::Expected<std::string, Failure> info(const DiskTables& tables, const std::string& target) {
  if (target.starts_with("/")) {
    const std::string wanted = normalised(target);
    // The last mount on a folder is the one in view.
    const auto mount = std::find_if(tables.mounts.rbegin(), tables.mounts.rend(),
                                    [&](const auto& m) { return normalised(m.mount_point) == wanted; });
    // A folder that is not in the mount table and a mount with no known device both end in the
    // same failure.
    const BlockNode* node = mount == tables.mounts.rend() ? nullptr : node_of_mount(tables, *mount);
    if (node == nullptr) return tl::unexpected(Failure{fmt::format("Could not find disk: {}", target)});
    return info_text(tables, *node, &*mount);
  }
  const std::string identifier = target.starts_with("/dev/") ? target.substr(5) : target;
  for (const auto& node : tables.nodes) {
    if (node.identifier == identifier) return info_text(tables, node, first_mount_of(tables, node));
  }
  return tl::unexpected(Failure{fmt::format("Could not find disk: {}", target)});
}

void add_row(std::string& text, std::size_t index, std::string_view type, std::string_view name, std::string_view size,
             std::string_view identifier) {
  text += fmt::format("{:>4}: {:>26} {:<23} {:>10}   {}\n", index, type, name, size, identifier);
}

// Prints one block per physical disk: row 0 is the disk with its size starred, then one row per
// partition, numbered from 1. Without physical disks the text is empty.
std::string list_physical(const DiskTables& tables) {
  std::string text;
  for (std::size_t i = 0; i < tables.nodes.size(); ++i) {
    const auto& disk = tables.nodes[i];
    if (!disk.physical) continue;
    text += fmt::format("/dev/{} ({}, physical):\n", disk.identifier, disk.external ? "external" : "internal");
    text += fmt::format("{:>4}: {:>26} {:<23} {:>10}   {}\n", "#", "TYPE", "NAME", "SIZE", "IDENTIFIER");
    add_row(text, 0, "", disk.model.empty() ? disk.kernel_name : disk.model, "*" + size_text(disk.size_bytes),
            disk.identifier);
    std::size_t row = 1;
    // Stops at the next whole disk, which relies on partitions following their disk in nodes.
    for (std::size_t j = i + 1; j < tables.nodes.size() && !tables.nodes[j].whole; ++j) {
      const auto& part = tables.nodes[j];
      const MountEntry* mount = first_mount_of(tables, part);
      add_row(text, row++, mount != nullptr ? mount->fs_type : "",
              mount != nullptr ? volume_name(tables, part, *mount) : "", size_text(part.size_bytes), part.identifier);
    }
    text += '\n';
  }
  return text;
}

// The kernel marks an open mountinfo with POLLPRI on every mount and unmount, so an unchanged
// table is known without reading it. A table kept in a plain file (as tests keep theirs) gives no
// such mark and is read and compared instead.
support::UniqueFd watch_mount_table(const fs::path& mountinfo) {
  support::UniqueFd fd(::open(mountinfo.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // An invalid descriptor means that no marks are available and makes kernel_says_unchanged answer
  // false.
  if (fd.valid() && (::fstat(fd.get(), &st) != 0 || S_ISREG(st.st_mode))) fd.reset();
  return fd;
}

bool kernel_says_unchanged(const support::UniqueFd& watch) {
  if (!watch.valid()) return false;
  pollfd entry{watch.get(), POLLPRI, 0};
  // A zero timeout makes this a check without waiting. Only 0, no event, means unchanged; an error
  // counts as changed.
  return ::poll(&entry, 1, 0) == 0;
}

// The tables of the last state of the mount table seen, shared by every query: the mount table is
// read and the block device tree walked again only when the mount table (or the place of the
// sources) changes.
struct SharedTables {
  std::mutex mutex;
  LinuxDiskSources sources;
  support::UniqueFd watch;
  // Raw text of the mount table that the tables were built from, compared when the kernel gives no
  // clear answer.
  std::string mount_table;
  // Null until the first successful read. The tables are const and replaced as a whole, so a
  // caller may go on using its pointer after the lock is released.
  std::shared_ptr<const DiskTables> tables;
};

SharedTables& shared_tables() {
  static SharedTables& shared = *new SharedTables;
  return shared;
}

support::Expected<std::shared_ptr<const DiskTables>, Failure> read_tables(const LinuxDiskSources& sources) {
  auto& shared = shared_tables();
  // Held while the tree is walked, so that callers arriving meanwhile take the one walk's result.
  std::lock_guard lock(shared.mutex);
  const bool same_sources = shared.tables && shared.sources == sources;
  if (same_sources && kernel_says_unchanged(shared.watch)) return shared.tables;
  // Watched before it is read: a change after the read is seen by the next query.
  support::UniqueFd watch = watch_mount_table(sources.mountinfo);
  auto mount_table = support::read_whole_file(sources.mountinfo);
  if (!mount_table) {
    return tl::unexpected(
        Failure{fmt::format("cannot read {}: {}", sources.mountinfo.string(), mount_table.error().message())});
  }
  shared.watch = std::move(watch);
  // For the same sources this is reached when the poll reported a change or could not tell;
  // identical text still spares the walk of the device tree.
  if (same_sources && shared.mount_table == *mount_table) return shared.tables;
  auto nodes = read_block_nodes(sources.sys_block);
  if (!nodes) return tl::unexpected(nodes.error());
  // Labels belong to the same snapshot and are refreshed only together with the nodes and mounts.
  shared.tables = std::make_shared<const DiskTables>(
      DiskTables{std::move(*nodes), parse_mounts(*mount_table), read_labels(sources.labels)});
  shared.sources = sources;
  shared.mount_table = std::move(*mount_table);
  return shared.tables;
}

support::CapturedRun answered(support::Expected<std::string, Failure> outcome) {
  // A failure takes the shape of a failed program run: exit status 1, empty output and the reason
  // on the error output.
  if (!outcome) return {1, "", outcome.error().reason + "\n"};
  return {0, std::move(*outcome), ""};
}

}  // namespace

std::vector<fs::path> linux_volume_mount_points(const LinuxDiskSources& sources) {
  std::vector<fs::path> points{"/"};
  const auto tables = read_tables(sources);
  // Unreadable tables are not reported here; the caller gets only "/".
  if (!tables) return points;
  for (const auto& mount : (*tables)->mounts) {
    const fs::path point(normalised(mount.mount_point));
    // The access check comes last, so the file system is asked only about mounts that passed the
    // other two tests.
    if (is_system_mount_point(point) || node_of_mount(**tables, mount) == nullptr || !user_may_write(sources, mount)) {
      continue;
    }
    if (std::find(points.begin(), points.end(), point) == points.end()) points.push_back(point);
  }
  return points;
}

support::CapturedRun answer_diskutil_query(const LinuxDiskSources& sources, const std::vector<std::string>& args) {
  const bool is_info = args.size() == 2 && args[0] == "info";
  const bool is_list = args.size() == 2 && args[0] == "list" && args[1] == "physical";
  // Checked first, so an unknown question is refused without reading the tables.
  if (!is_info && !is_list) return answered(tl::unexpected(Failure{"Unsupported query"}));
  const auto tables = read_tables(sources);
  if (!tables) return answered(tl::unexpected(tables.error()));
  return answered(is_info ? info(**tables, args[1]) : list_physical(**tables));
}

}  // namespace tessellar::shell::platform
