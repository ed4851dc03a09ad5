/*
 * Answers questions about paths for the conda scan: which mount or kind of place holds them, how
 * large they are and when they were made or changed. The location tests compare either lower-cased
 * text or whole path components, mostly after canonicalising. Sizes come from a recursive walk
 * over open folder handles. File system failures turn into a zero size or an empty time instead of
 * an error.
 */
#include "services/dashboard/conda/discovery/scan_utils.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <limits>

#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "shell/platform/diskutil.hpp"
#include "support/dir_entries.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

using LowerCase = std::string (*)(std::string_view);

// Whether the path's text, lower-cased, begins with that of the volumes root and a "/" (on
// macOS "/volumes/").
bool lies_below_volumes_root(const fs::path& path, LowerCase lower) {
  const std::string root = support::path_text(support::canonical_or_same(shell::platform::volumes_root()));
  // The added "/" keeps out the root itself and siblings that merely begin alike: "/volumes2/x"
  // does not begin with "/volumes/".
  return lower(support::path_text(path)).starts_with(lower(root) + "/");
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Tests before adding, because unsigned addition would wrap: with a at the maximum minus 3 and b
  // at 5, a exceeds the maximum minus 5, so the maximum is returned.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t folder_size(support::UniqueFd folder) {
  std::uint64_t total = 0;
  (void)support::list_folder(std::move(folder), [&](int at, std::string_view name, support::EntryType type) {
    if (type == support::EntryType::Directory) {
      // Opens the child relative to its parent's handle, so no full path is rebuilt. The name is
      // used as a C string and must therefore end in a null byte.
      total = saturating_add(total, folder_size(support::open_folder(at, name.data(), false)));
    } else if (type == support::EntryType::Regular) {
      struct stat st {};
      if (::fstatat(at, name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        total = saturating_add(total, static_cast<std::uint64_t>(st.st_size));
      }
    }
  });
  return total;
}

std::string iso_text(std::int64_t seconds, std::uint32_t nanoseconds) {
  const auto since_epoch = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
  return support::format_iso8601_utc(
      support::SystemTime(std::chrono::duration_cast<support::SystemTime::duration>(since_epoch)));
}

}  // namespace

bool path_on_any_mount(const fs::path& path, const std::vector<fs::path>& mounts) {
  const fs::path canonical = support::canonical_or_same(path);
  for (const auto& mount : mounts) {
    const fs::path canonical_mount = support::canonical_or_same(mount);
    // "/" is a component prefix of every absolute path, so the general test below would also claim
    // other volumes. A path such as /Volumes/Data/x is left for the mount /Volumes/Data to match.
    if (support::same_components(canonical_mount, "/")) {
      if (!lies_below_volumes_root(canonical, support::to_ascii_lower)) return true;
    } else if (support::starts_with_components(canonical, canonical_mount)) {
      return true;
    }
  }
  return false;
}

bool is_sandbox_path(const fs::path& path) {
  const fs::path canonical = support::canonical_or_same(path);
  if (support::starts_with_components(canonical, support::canonical_or_same(toolchain::tessellar_data_dir()))) {
    return true;
  }
  for (const auto& component : canonical) {
    // Whole components must match: /Volumes/Data/tessellar/envs/a counts, a folder named
    // Tessellar2 does not.
    if (support::equals_ignore_ascii_case(support::path_text(component), kProductFolder)) return true;
  }
  return false;
}

// Only the volumes root is canonicalised here; the path is compared as given, so a link elsewhere
// that leads onto a volume does not count.
bool is_removable_path(const fs::path& path) { return lies_below_volumes_root(path, support::to_unicode_lower); }

std::uint64_t calculate_dir_size(const fs::path& path) {
  struct stat st {};
  // lstat keeps a link from being followed; a path that is itself a link ends up as 0.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return folder_size(support::open_folder(AT_FDCWD, path.c_str(), false));
  return S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

PathTimes path_times(const fs::path& path) {
  PathTimes times;
#ifdef __APPLE__
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return times;
  times.created_at = iso_text(st.st_birthtimespec.tv_sec, static_cast<std::uint32_t>(st.st_birthtimespec.tv_nsec));
  times.modified_at = iso_text(st.st_mtimespec.tv_sec, static_cast<std::uint32_t>(st.st_mtimespec.tv_nsec));
#else
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0) return times;
  // statx can succeed without supplying a birth time. The mask tells, and without the check a zero
  // field would be written as a 1970 date.
  if ((stx.stx_mask & STATX_BTIME) != 0) times.created_at = iso_text(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
  if ((stx.stx_mask & STATX_MTIME) != 0) times.modified_at = iso_text(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
#endif
  return times;
}

}  // namespace tessellar::conda
