#pragma once

// Linux's answers to the disk utility's three queries (see diskutil.hpp), in diskutil's
// labelled form, built from the process's mount table and the kernel's block device tree.
//
// Every block device that is not virtual gets a diskutil identifier: the whole disks "diskN",
// numbered in the order of their kernel names, their partitions "diskNsM" with the kernel's
// partition number. Stacked devices (device-mapper, software RAID) are numbered after them and
// give their first member as "Part of Whole:", so a volume on an encrypted or logical volume
// leads to its physical disk. Loop and memory devices are left out. A disk is external when
// the kernel calls it removable or it hangs off a USB bus.
//
// A mounted volume is named by its file-system label, else by the last component of its mount
// point (the automount folder is named after the volume), else, for the root volume, by its
// disk's model or kernel name. A mount whose device number and source name no block device (a
// ZFS dataset, some btrfs subvolumes) belongs to the device whose file-system label is the
// source's first component (a ZFS pool's name is the label of its member partitions).
//
// Volumes are mounted anywhere: every mount of a block device that the user may write to,
// outside the system's own folders (/boot…, /usr, /var, /etc, /snap, …), is a volume at its
// mount point (/run/media/<user>/…, /media/…, /mnt/…, /data, …).
//
// A start asks these many times (every volume scan asks for each mount point and disk), so the
// mount table is read and the block device tree and labels walked once per state of the mount
// table, and shared by every caller until the kernel reports a mount or unmount.

#include <filesystem>
#include <string>
#include <vector>

#include "shell/platform/mount_table.hpp"
#include "support/captured_run.hpp"

namespace tessellar::shell::platform {

struct LinuxDiskSources {
  std::filesystem::path mountinfo = kProcessMountTable;
  std::filesystem::path sys_block = "/sys/block";
  // udev's links from file-system labels to devices; systems without udev have none.
  std::filesystem::path labels = "/dev/disk/by-label";
  // Where the mount points are looked at to see whether the user may write there.
  std::filesystem::path root = "/";

  bool operator==(const LinuxDiskSources&) const = default;
};

// Exit status 0 with diskutil's text, or 1 with a one-line reason on standard error (an
// unknown device or mount point, an unreadable source, a query diskutil would not take).
support::CapturedRun answer_diskutil_query(const LinuxDiskSources& sources, const std::vector<std::string>& args);

// "/" for the boot volume, then the mount points of the user's volumes in mount-table order; "/"
// alone when the tables cannot be read.
std::vector<std::filesystem::path> linux_volume_mount_points(const LinuxDiskSources& sources);

}  // namespace tessellar::shell::platform
