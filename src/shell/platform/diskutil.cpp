/*
 * Routes disk questions and volume lookups either to a test override or to the system: the
 * diskutil program on macOS, the linux_disks layer elsewhere. The query functions consult the
 * shared Overrides first and fall back only when the entry they need is unset. One non-recursive
 * mutex guards that state, so a function must let go of it before calling disk_sources, which
 * locks it again.
 */
#include "shell/platform/diskutil.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "support/paths.hpp"
#include "support/text.hpp"

namespace tessellar::shell::platform {
namespace {

namespace fs = std::filesystem;

struct Overrides {
  std::mutex mutex;
  DiskutilRunner runner;
  fs::path volumes_root;
  std::optional<LinuxDiskSources> sources;
};

// Allocated once and not destroyed, so it remains usable by code that still runs during program
// exit.
Overrides& overrides() {
  static Overrides& values = *new Overrides;
  return values;
}

#ifndef __APPLE__
std::string user_name() {
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may report no suggested size as -1; 16384 bytes are used then. If the lookup fails or
  // finds no entry, the USER variable answers, and without it the name is empty.
  std::string buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  const char* from_environment = std::getenv("USER");
  return from_environment != nullptr ? from_environment : "";
}
#endif

fs::path system_volumes_root() {
#ifdef __APPLE__
  return "/Volumes";
#else
  const std::string user = user_name();
  const fs::path run_media = fs::path("/run/media") / user;
  if (support::is_existing_directory(run_media)) return run_media;
  return fs::path("/media") / user;
#endif
}

LinuxDiskSources disk_sources() {
  std::lock_guard lock(overrides().mutex);
  // Without an override, a default-constructed LinuxDiskSources stands for the system's own
  // tables.
  return overrides().sources.value_or(LinuxDiskSources{});
}

// An unreadable or absent root is not an error: the result then holds just "/". A failure midway
// ends the loop and keeps the folders found so far.
std::vector<fs::path> folders_of(const fs::path& root) {
  std::vector<fs::path> mounts{"/"};
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!support::is_existing_directory(it->path())) continue;
    mounts.push_back(root / support::path_text(it->path().filename()));
  }
  return mounts;
}

}  // namespace

#ifdef __APPLE__
std::string disk_source_failure(std::string_view detail) { return fmt::format("执行 diskutil 失败: {}", detail); }

std::string disk_question_failure(std::string_view first, std::string_view second, std::string_view detail) {
  return fmt::format("diskutil {} {} 失败: {}", first, second, detail);
}

std::string no_physical_disk_message() { return "未检测到物理卷，diskutil 输出为空或无法解析"; }
#else
std::string disk_source_failure(std::string_view detail) { return fmt::format("无法读取系统磁盘表: {}", detail); }

std::string disk_question_failure(std::string_view first, std::string_view second, std::string_view detail) {
  if (first == "list") return fmt::format("读取系统磁盘表中的物理磁盘失败: {}", detail);
  return fmt::format("读取系统磁盘表中 {} 的信息失败: {}", second, detail);
}

std::string no_physical_disk_message() { return "未检测到物理卷，系统磁盘表为空或无法解析"; }
#endif

error::Result<support::CapturedRun> run_diskutil(const std::vector<std::string>& args) {
  DiskutilRunner runner;
  {
    std::lock_guard lock(overrides().mutex);
    // Copied out so that the runner is called without the lock; a runner that itself called an
    // override function would otherwise deadlock.
    runner = overrides().runner;
  }
  if (runner) return runner(args);
#ifdef __APPLE__
  return support::run_captured("diskutil", args);
#else
  return answer_diskutil_query(disk_sources(), args);
#endif
}

std::vector<fs::path> volume_mount_points() {
  {
    // The lock's block ends before disk_sources below takes the same mutex.
    std::lock_guard lock(overrides().mutex);
    if (!overrides().volumes_root.empty()) return folders_of(overrides().volumes_root);
  }
#ifdef __APPLE__
  return folders_of(system_volumes_root());
#else
  return linux_volume_mount_points(disk_sources());
#endif
}

fs::path volumes_root() {
  {
    std::lock_guard lock(overrides().mutex);
    if (!overrides().volumes_root.empty()) return overrides().volumes_root;
  }
  return system_volumes_root();
}

void override_diskutil(DiskutilRunner runner) {
  std::lock_guard lock(overrides().mutex);
  overrides().runner = std::move(runner);
}

void override_volumes_root(fs::path folder) {
  std::lock_guard lock(overrides().mutex);
  overrides().volumes_root = std::move(folder);
}

void override_disk_sources(std::optional<LinuxDiskSources> sources) {
  std::lock_guard lock(overrides().mutex);
  overrides().sources = std::move(sources);
}

}  // namespace tessellar::shell::platform
