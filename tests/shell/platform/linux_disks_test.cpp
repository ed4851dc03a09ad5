/*
 * Checks the layer that answers `diskutil` style queries on Linux from a mount table, a block
 * device tree and label links. `FixtureMachine` writes these three as files in a temporary folder,
 * and `laptop` and `zfs_server` fill it with whole machines. `ask` sends one query straight to
 * `answer_diskutil_query`, while `scan` runs the core's disk scan on top of it through overrides
 * that stay set until they are cleared. The last tests change tree and table to see when the
 * shared walk is renewed, then use the kernel's own mount table and this machine's disks.
 */
#include "shell/platform/linux_disks.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "services/dashboard/conda/discovery/detect_hardware.hpp"
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "shell/platform/diskutil.hpp"
#include "support/json_record.hpp"
#include "support/json_text.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::shell::platform {
namespace {

namespace fs = std::filesystem;

// A machine's mount table, block device tree and label links, built in a folder.
class FixtureMachine {
 public:
  // No mount table is written here: a machine whose `mount_table` was never called has none, which
  // the unreadable table test relies on.
  FixtureMachine() {
    fs::create_directories(sources_.sys_block);
    fs::create_directories(sources_.labels);
    sources_.root = root_;
  }

  const LinuxDiskSources& sources() const { return sources_; }
  const fs::path& volumes() const { return volumes_; }

  // A whole disk below `bus` in the device tree.
  fs::path disk(const std::string& name, const std::string& bus, const std::string& dev, bool removable = false,
                const std::string& model = "", std::uint64_t sectors = 0) {
    // Disks live under `sys/devices` and `sys/block` only links to them, as in sysfs. The bus,
    // such as `usb1` or `ata1`, therefore shows only once the link is resolved.
    const fs::path folder = root_ / "sys" / "devices" / bus / "block" / name;
    fs::create_directories(folder / "device");
    testing::write_file(folder / "dev", dev + "\n");
    testing::write_file(folder / "removable", removable ? "1\n" : "0\n");
    testing::write_file(folder / "size", std::to_string(sectors) + "\n");
    // Padded with spaces as the kernel gives SCSI model names; the tests expect the name without
    // them.
    if (!model.empty()) testing::write_file(folder / "device" / "model", model + "   \n");
    fs::create_directory_symlink(fs::path("..") / "devices" / bus / "block" / name, sources_.sys_block / name);
    return folder;
  }

  void partition(const fs::path& disk_folder, const std::string& name, const std::string& dev, int number) {
    const fs::path folder = disk_folder / name;
    fs::create_directories(folder);
    testing::write_file(folder / "dev", dev + "\n");
    // This number becomes the suffix of the identifier: `sda2` with 2 on `disk0` answers as
    // `disk0s2`.
    testing::write_file(folder / "partition", std::to_string(number) + "\n");
    testing::write_file(folder / "size", "2048\n");
  }

  // A device-mapper device over `member`.
  void stacked(const std::string& name, const std::string& dev, const std::string& member) {
    const fs::path folder = disk(name, "virtual", dev);
    fs::create_directories(folder / "slaves");
    testing::write_file(folder / "slaves" / member, "");
  }

  void label(const std::string& escaped_label, const std::string& kernel_name) {
    // Nothing exists at the link's target in the fixture, so only its last part, the kernel name,
    // is of use. The label keeps its escapes, such as `\x20` for a space.
    fs::create_symlink(fs::path("../..") / kernel_name, sources_.labels / escaped_label);
  }

  void mount_table(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    testing::write_file(sources_.mountinfo, text);
  }

  std::string mount_line(int id, const std::string& dev, const std::string& point, const std::string& type,
                         const std::string& source, const std::string& options = "rw,relatime") {
    // Follows the mountinfo layout; the laptop's root line reads `25 1 8:2 / / rw,relatime
    // shared:1 - ext4 /dev/sda2 rw`. `options` fills the per-mount field, while the last field
    // stays `rw` even for a read-only mount.
    return std::to_string(id) + " 1 " + dev + " / " + point + " " + options + " shared:1 - " + type + " " + source +
           " rw";
  }

  // The folder a mount point names, so that it can be written to.
  void mount_folder(const std::string& point) { fs::create_directories(root_ / fs::path(point).relative_path()); }

 private:
  fs::path root_ = testing::make_temp_dir("machine");
  fs::path volumes_ = testing::make_temp_dir("media");
  LinuxDiskSources sources_{root_ / "mountinfo", root_ / "sys" / "block", root_ / "labels"};
};

// A laptop: an internal SATA disk with "/" on its second partition, a USB stick in the
// automount folder, a loop-mounted image and the pseudo file systems.
FixtureMachine laptop() {
  FixtureMachine machine;
  // 976773168 sectors of 512 bytes are 500107862016 bytes, which the listing test expects as
  // `*500.1 GB`.
  const auto sda = machine.disk("sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "8:0", false,
                                "Samsung SSD 860", 976773168);
  machine.partition(sda, "sda1", "8:1", 1);
  machine.partition(sda, "sda2", "8:2", 2);
  const auto sdb = machine.disk("sdb", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", "8:16",
                                true, "Cruzer Blade");
  machine.partition(sdb, "sdb1", "8:17", 1);
  machine.disk("loop0", "virtual", "7:0");
  const std::string usb_point = (machine.volumes() / "USB STICK").string();
  fs::create_directories(usb_point);
  // A mount table separates its fields by spaces, so a space in a mount point is written as
  // `\040`. Only the first space is replaced: the temporary path itself must have none.
  std::string escaped_usb_point = usb_point;
  escaped_usb_point.replace(escaped_usb_point.find(' '), 1, "\\040");
  machine.mount_table({
      machine.mount_line(22, "0:21", "/proc", "proc", "proc"),
      machine.mount_line(23, "0:22", "/sys", "sysfs", "sysfs"),
      machine.mount_line(25, "8:2", "/", "ext4", "/dev/sda2"),
      machine.mount_line(26, "0:25", "/run", "tmpfs", "tmpfs"),
      machine.mount_line(27, "0:48", "/var/lib/docker/overlay2/merged", "overlay", "overlay"),
      machine.mount_line(28, "7:0", "/snap/core/1", "squashfs", "/dev/loop0"),
      machine.mount_line(29, "8:17", escaped_usb_point, "vfat", "/dev/sdb1"),
  });
  return machine;
}

struct Answer {
  int status;
  std::string out;
  std::string err;
};

Answer ask(const FixtureMachine& machine, const std::string& first, const std::string& second) {
  const auto run = answer_diskutil_query(machine.sources(), {first, second});
  return {run.exit_status, run.standard_output, run.standard_error};
}

// The disk scan of the core, asking the fixture machine.
std::string scan(const FixtureMachine& machine) {
  // Both overrides stay set after the scan, and the lambda holds `machine` by reference, so they
  // are cleared before returning. An error comes back as text, so that a failed comparison shows
  // its detail.
  override_volumes_root(machine.volumes());
  override_diskutil([&](const std::vector<std::string>& args) -> error::Result<support::CapturedRun> {
    return answer_diskutil_query(machine.sources(), args);
  });
  auto result = conda::scan_disks();
  override_diskutil({});
  override_volumes_root({});
  return result ? support::dump_compact(support::to_json(*result)) : "error: " + result.error().detail;
}

TEST(LinuxDisks, BootDiskAndUsbStickAreTheTwoDisksWithTheirKinds) {
  const auto machine = laptop();
  // The unlabelled root takes its disk's model as name, the stick the last part of its mount
  // folder. Proc, tmpfs, overlay and loop mounts add no disk.
  EXPECT_EQ(scan(machine), R"({"total":2,"disks":[{"name":"Samsung SSD 860","kind":"internal","deviceId":"disk0"},)"
                           R"({"name":"USB STICK","kind":"external","deviceId":"disk1"}]})");
}

TEST(LinuxDisks, TheRootVolumeIsNamedByItsLabelWhenItHasOne) {
  auto machine = laptop();
  machine.label("Debian\\x20root", "sda2");
  EXPECT_EQ(scan(machine), R"({"total":2,"disks":[{"name":"Debian root","kind":"internal","deviceId":"disk0"},)"
                           R"({"name":"USB STICK","kind":"external","deviceId":"disk1"}]})");
}

TEST(LinuxDisks, InfoAnswersInTheUtilitysLabelledForm) {
  const auto machine = laptop();
  struct Case {
    std::string first, second, label, value;
  };
  const Case cases[] = {
      {"info", "/", "Device Identifier:", "disk0s2"},
      {"info", "/", "Part of Whole:", "disk0"},
      {"info", "/", "Volume Name:", "Samsung SSD 860"},
      {"info", (machine.volumes() / "USB STICK").string(), "Volume Name:", "USB STICK"},
      {"info", (machine.volumes() / "USB STICK/").string(), "Device Identifier:", "disk1s1"},
      {"info", "disk1", "Device / Media Name:", "Cruzer Blade"},
      {"info", "disk1s1", "Part of Whole:", "disk1"},
      {"info", "disk0", "Part of Whole:", "disk0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second + " " + c.label);
    const auto answer = ask(machine, c.first, c.second);
    ASSERT_EQ(answer.status, 0) << answer.err;
    EXPECT_EQ(conda::parse_diskutil_field(answer.out, c.label), c.value);
  }
  const auto listing = ask(machine, "list", "physical");
  EXPECT_NE(listing.out.find("/dev/disk0 (internal, physical):"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("/dev/disk1 (external, physical):"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("*500.1 GB"), std::string::npos) << listing.out;
}

TEST(LinuxDisks, WhatIsNoDiskIsRefusedAsTheUtilityRefusesIt) {
  const auto machine = laptop();
  struct Case {
    std::string first, second, reason;
  };
  // `/proc` and the next two are in the mount table but have no physical disk behind them. `/home`
  // is in no line of it, and is refused rather than answered with the volume of `/`. `disk9` lies
  // past the two known disks.
  const Case cases[] = {
      {"info", "/proc", "Could not find disk: /proc\n"},
      {"info", "/snap/core/1", "Could not find disk: /snap/core/1\n"},
      {"info", "/var/lib/docker/overlay2/merged", "Could not find disk: /var/lib/docker/overlay2/merged\n"},
      {"info", "/home", "Could not find disk: /home\n"},
      {"info", "disk9", "Could not find disk: disk9\n"},
      {"list", "all", "Unsupported query\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    const auto answer = ask(machine, c.first, c.second);
    EXPECT_EQ(answer.status, 1);
    EXPECT_EQ(answer.err, c.reason);
  }
}

TEST(LinuxDisks, AVolumeOnAStackedDeviceLeadsToItsPhysicalDisk) {
  FixtureMachine machine;
  const auto nvme =
      machine.disk("nvme0n1", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "259:0", false, "WD Black SN770");
  machine.partition(nvme, "nvme0n1p1", "259:1", 1);
  machine.partition(nvme, "nvme0n1p2", "259:2", 2);
  machine.stacked("dm-0", "253:0", "nvme0n1p2");
  // btrfs shows an anonymous device number; its source names the device.
  machine.mount_table({machine.mount_line(25, "0:35", "/", "btrfs", "/dev/dm-0")});
  // `dm-0` becomes `disk1`, and its whole is not itself but the partition below it, `disk0s2`. The
  // scan follows this step down to `disk0` and reports one disk, not two.
  EXPECT_EQ(conda::parse_diskutil_field(ask(machine, "info", "disk1").out, "Part of Whole:"), "disk0s2");
  EXPECT_EQ(scan(machine), R"({"total":1,"disks":[{"name":"WD Black SN770","kind":"internal","deviceId":"disk0"}]})");
}

// A server with a ZFS root: its pool on the boot disk's third partition (sda3), data disks mounted
// at /mnt/data, /media/usb and /data, a read-only disk, and what is no volume.
FixtureMachine zfs_server() {
  FixtureMachine machine;
  const auto sda = machine.disk("sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "8:0", false,
                                "Micron 5300", 1000215216);
  for (int n = 1; n <= 3; ++n) machine.partition(sda, "sda" + std::to_string(n), "8:" + std::to_string(n), n);
  // The pool's member carries the pool name as its label. That ties the mount source
  // `rpool/ROOT/debian` to `sda3`, since the device number 0:24 belongs to no block device here.
  machine.label("rpool", "sda3");
  const auto sdb =
      machine.disk("sdb", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0", "8:16", false, "Seagate Exos");
  machine.partition(sdb, "sdb1", "8:17", 1);
  machine.partition(sdb, "sdb2", "8:18", 2);
  const auto sdc = machine.disk("sdc", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", "8:32",
                                true, "Cruzer Blade");
  machine.partition(sdc, "sdc1", "8:33", 1);
  const auto nvme =
      machine.disk("nvme0n1", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "259:0", false, "WD Black SN770");
  machine.partition(nvme, "nvme0n1p1", "259:1", 1);
  machine.label("Projects", "nvme0n1p1");
  // Folders for these excluded mounts exist too, so `/mnt/backup` has to drop out for being
  // read-only, `/mnt/scratch` for being tmpfs and `/boot/efi` for its place, not for a missing
  // folder.
  for (const auto* point : {"/mnt/data", "/media/usb", "/data", "/mnt/backup", "/mnt/scratch", "/boot/efi"}) {
    machine.mount_folder(point);
  }
  machine.mount_table({
      machine.mount_line(22, "0:21", "/proc", "proc", "proc"),
      machine.mount_line(24, "0:24", "/", "zfs", "rpool/ROOT/debian"),
      machine.mount_line(25, "0:25", "/run", "tmpfs", "tmpfs"),
      machine.mount_line(26, "8:1", "/boot/efi", "vfat", "/dev/sda1"),
      machine.mount_line(27, "0:26", "/var/lib", "zfs", "rpool/var/lib"),
      machine.mount_line(28, "0:48", "/var/lib/docker/overlay2/merged", "overlay", "overlay"),
      machine.mount_line(29, "8:17", "/mnt/data", "ext4", "/dev/sdb1"),
      machine.mount_line(30, "8:18", "/mnt/backup", "ext4", "/dev/sdb2", "ro,relatime"),
      machine.mount_line(31, "0:50", "/mnt/scratch", "tmpfs", "tmpfs"),
      machine.mount_line(32, "8:33", "/media/usb", "vfat", "/dev/sdc1"),
      machine.mount_line(33, "259:1", "/data", "xfs", "/dev/nvme0n1p1"),
  });
  return machine;
}

TEST(LinuxDisks, EveryWritableBlockDeviceMountOutsideTheSystemsFoldersIsAVolume) {
  const auto machine = zfs_server();
  // The order is that of the mount table, not an alphabetical one. `/var/lib` is left out although
  // it is a writable ZFS mount from the same pool as `/`.
  EXPECT_EQ(linux_volume_mount_points(machine.sources()),
            (std::vector<fs::path>{"/", "/mnt/data", "/media/usb", "/data"}));
}

TEST(LinuxDisks, AZfsRootMapsToTheDiskOfItsPool) {
  const auto machine = zfs_server();
  const auto root = ask(machine, "info", "/");
  ASSERT_EQ(root.status, 0) << root.err;
  // `nvme0n1` sorts before `sda` and takes `disk0` although it was added last, so the boot disk is
  // `disk1` and its third partition `disk1s3`.
  EXPECT_EQ(conda::parse_diskutil_field(root.out, "Device Identifier:"), "disk1s3");
  EXPECT_EQ(conda::parse_diskutil_field(root.out, "File System Personality:"), "zfs");
}

TEST(LinuxDisks, VolumesMountedAnywhereAreScannedAndResolveToTheirMountPoints) {
  const auto machine = zfs_server();
  // Only the sources are replaced here, with no `diskutil` or volumes root override, so the scan
  // has to find mount points outside a single media folder. The replacement stays set until the
  // reset at the end.
  override_disk_sources(machine.sources());
  auto scanned = conda::scan_disks();
  ASSERT_TRUE(scanned) << scanned.error().detail;
  // Labels come first: `nvme0n1p1` is `Projects` and the pool's disk `rpool`. Volumes without one
  // are named by their mount folder, so `/mnt/data` gives `data`, not the model `Seagate Exos`.
  EXPECT_EQ(support::dump_compact(support::to_json(*scanned)),
            R"({"total":4,"disks":[{"name":"Projects","kind":"internal","deviceId":"disk0"},)"
            R"({"name":"rpool","kind":"internal","deviceId":"disk1"},)"
            R"({"name":"data","kind":"internal","deviceId":"disk2"},)"
            R"({"name":"usb","kind":"external","deviceId":"disk3"}]})");
  struct Case {
    std::size_t disk;
    std::vector<fs::path> mounts;
  };
  for (const auto& c : {Case{0, {"/data"}}, Case{1, {"/"}}, Case{2, {"/mnt/data"}}, Case{3, {"/media/usb"}}}) {
    const auto mounts = conda::resolve_volume_mount_points_for_disk(scanned->disks.at(c.disk));
    ASSERT_TRUE(mounts) << mounts.error().detail;
    EXPECT_EQ(*mounts, c.mounts) << c.disk;
  }
  override_disk_sources(std::nullopt);
}

TEST(LinuxDisks, AnUnreadableMountTableFailsTheQuery) {
  FixtureMachine machine;
  const auto answer = ask(machine, "list", "physical");
  EXPECT_EQ(answer.status, 1);
  EXPECT_TRUE(answer.err.starts_with("cannot read " + machine.sources().mountinfo.string() + ": ")) << answer.err;
}

// Every query and scan shares one walk of the device tree until the mount table changes: a change
// of the tree alone is not seen, a change of the mount table brings the tree's new state with it.
TEST(LinuxDisks, TheDeviceTreeIsWalkedOncePerStateOfTheMountTable) {
  const auto machine = laptop();
  const auto stick_model = [&] {
    return conda::parse_diskutil_field(ask(machine, "info", "disk1").out, "Device / Media Name:");
  };
  const std::string usb_scan = R"({"name":"USB STICK","kind":"external","deviceId":"disk1"})";
  ASSERT_EQ(stick_model(), "Cruzer Blade");
  const auto volumes = linux_volume_mount_points(machine.sources());

  // The write passes through the `sdb` link into the device folder. `remove_all` does not follow
  // the `sda` link, so only the link goes, which is enough to take that disk out of `sys/block`.
  testing::write_file(machine.sources().sys_block / "sdb" / "device" / "model", "Ultra Fit\n");
  fs::remove_all(machine.sources().sys_block / "sda");
  EXPECT_EQ(stick_model(), "Cruzer Blade");
  EXPECT_NE(scan(machine).find(usb_scan), std::string::npos) << "the scan walked the tree again";
  EXPECT_EQ(linux_volume_mount_points(machine.sources()), volumes);

  // The stick is unmounted: the next query walks the tree as it is now.
  std::string table = testing::read_file(machine.sources().mountinfo);
  // The stick's line is the last one, so erasing to the end of the text removes just that mount.
  table.erase(table.find("29 1 8:17"));
  testing::write_file(machine.sources().mountinfo, table);
  // With `sda` gone from the tree the stick is now the first disk, hence `disk0` here and `disk1`
  // above. `/` stays a volume, as its line is still in the table.
  EXPECT_EQ(conda::parse_diskutil_field(ask(machine, "info", "disk0").out, "Device / Media Name:"), "Ultra Fit");
  EXPECT_EQ(linux_volume_mount_points(machine.sources()), std::vector<fs::path>{"/"});
}

// With the kernel's own mount table the tree is walked again only once the kernel reports a mount;
// the test mounts in a mount namespace of its own, so it needs the right to create one.
TEST(LinuxDisks, AMountTheKernelReportsBringsTheTreesNewState) {
  const auto machine = laptop();
  // The device tree remains the fixture's; only the mount table is the kernel's. `disk1` is thus
  // still the stick, whatever disks the machine has.
  LinuxDiskSources sources = machine.sources();
  sources.mountinfo = kProcessMountTable;
  const auto stick_model = [&] {
    return conda::parse_diskutil_field(answer_diskutil_query(sources, {"info", "disk1"}).standard_output,
                                       "Device / Media Name:");
  };
  // `MS_PRIVATE` on the whole tree keeps the mount below from spreading to the parent namespace.
  // Both calls come before the first query, so that changes they make are not taken for the mount
  // under test.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
  }
  ASSERT_EQ(stick_model(), "Cruzer Blade");
  testing::write_file(machine.sources().sys_block / "sdb" / "device" / "model", "Ultra Fit\n");
  EXPECT_EQ(stick_model(), "Cruzer Blade");

  const fs::path point = testing::make_temp_dir("mount-point");
  ASSERT_EQ(::mount("tessellar-test", point.c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
  EXPECT_EQ(stick_model(), "Ultra Fit");
}

// This machine's own disks, through the real layer.
TEST(LinuxDisks, ThisMachinesDisksAreListed) {
  override_volumes_root(testing::make_temp_dir("media"));
  const auto listing = answer_diskutil_query(LinuxDiskSources{}, {"list", "physical"});
  // An empty listing with status 0 means there is no disk to test. A failed listing is not skipped
  // but goes on to the asserts below.
  if (listing.exit_status == 0 && listing.standard_output.empty()) GTEST_SKIP() << "no physical block device here";
  auto scanned = conda::scan_disks();
  ASSERT_TRUE(scanned) << scanned.error().detail;
  ASSERT_GE(scanned->total, 1u);
  bool root_found = false;
  for (const auto& disk : scanned->disks) {
    // The scan must already report whole disks: reducing an identifier to its physical disk has to
    // give the same one back.
    EXPECT_TRUE(conda::physical_disk_from_identifier(disk.device_id) == disk.device_id) << disk.device_id;
    EXPECT_FALSE(disk.name.empty());
    auto mounts = conda::resolve_volume_mount_points_for_disk(disk);
    if (mounts && std::find(mounts->begin(), mounts->end(), fs::path("/")) != mounts->end()) root_found = true;
  }
  const auto root = answer_diskutil_query(LinuxDiskSources{}, {"info", "/"});
  // A root on a physical disk (not an overlay of a container) belongs to one of them.
  if (root.exit_status == 0) {
    EXPECT_TRUE(root_found) << root.standard_output;
  }
  override_volumes_root({});
}

}  // namespace
}  // namespace tessellar::shell::platform
