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

// The messages that tell a question went unanswered, each one sentence naming what answers it:
// the program on macOS, the kernel's disk tables elsewhere. Nothing could be asked at all:
std::string disk_source_failure(std::string_view detail);
// The question (its two arguments) failed:
std::string disk_question_failure(std::string_view first, std::string_view second, std::string_view detail);
// The listing named no physical disk:
std::string no_physical_disk_message();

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
