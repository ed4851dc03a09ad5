#pragma once

// The disk utility seam. The core asks the three questions macOS's diskutil answers, as
// diskutil's own argument lists: {"info", <mount path>}, {"info", <device identifier>} and
// {"list", "physical"}. On macOS the system program answers; on other systems the layer of
// linux_disks answers with the same labelled text, built from the kernel's own tables.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "shell/platform/linux_disks.hpp"
#include "support/captured_run.hpp"

namespace tessellar::shell::platform {

// What answers those questions, as a message to the user names it: the program on macOS, the
// kernel's disk tables elsewhere.
std::string_view disk_answer_source();

// One answer: exit status and both outputs, or the reason the tool could not be started.
error::Result<support::CapturedRun> run_diskutil(const std::vector<std::string>& args);

// The folder under which the system mounts volumes, one entry per mounted volume: /Volumes on
// macOS; on Linux the desktop's automount folder (/run/media/<user> when it exists, else
// /media/<user>).
std::filesystem::path volumes_root();

// Where volumes are mounted: "/" first, then on macOS every folder of the volumes root, on Linux
// every mount point of a user's volume (see linux_disks.hpp), wherever it is.
std::vector<std::filesystem::path> volume_mount_points();

// Tests: answer every query with `runner` instead (an empty runner restores the system's), and
// take `folder` as the volumes root whose folders are the mount points (an empty path restores the
// system's), or read the Linux tables from `sources` (nothing restores the system's). Set before
// the work that reads them starts.
using DiskutilRunner = std::function<error::Result<support::CapturedRun>(const std::vector<std::string>& args)>;
void override_diskutil(DiskutilRunner runner);
void override_volumes_root(std::filesystem::path folder);
void override_disk_sources(std::optional<LinuxDiskSources> sources);

}  // namespace tessellar::shell::platform
