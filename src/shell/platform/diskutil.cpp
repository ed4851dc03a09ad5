#include "shell/platform/diskutil.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <utility>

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

Overrides& overrides() {
  static Overrides& values = *new Overrides;
  return values;
}

#ifndef __APPLE__
std::string user_name() {
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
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
  return overrides().sources.value_or(LinuxDiskSources{});
}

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

std::string_view disk_answer_source() {
#ifdef __APPLE__
  return "diskutil";
#else
  return "系统磁盘表";
#endif
}

error::Result<support::CapturedRun> run_diskutil(const std::vector<std::string>& args) {
  DiskutilRunner runner;
  {
    std::lock_guard lock(overrides().mutex);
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
