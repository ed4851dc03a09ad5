/*
 * Condenses the state of an environment prefix into counts, newest file times and a history
 * digest, so that two readings can be compared for equality. The conda part is strict: an entry of
 * conda-meta or a history that exists but cannot be read fails the whole reading, because a
 * partial count would look like a real change. The site-packages part is lenient, and folders that
 * cannot be listed are passed over.
 */
#include "services/dashboard/conda/discovery/env_fingerprint.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "support/dir_entries.hpp"
#include "support/expected.hpp"
#include "support/file_read.hpp"
#include "support/text.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

// A modification time in milliseconds since the epoch; 0 before it, saturated above.
std::int64_t millis(const struct timespec& time) {
  if (time.tv_sec < 0) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const auto seconds = static_cast<std::int64_t>(time.tv_sec);
  const std::int64_t fraction = time.tv_nsec / 1'000'000;
  // Tested by division before multiplying, since signed overflow is undefined. In the normal case
  // 12 s and 345,678,900 ns give 12,345 ms.
  if (seconds > (kMax - fraction) / 1000) return kMax;
  return seconds * 1000 + fraction;
}

#ifdef __APPLE__
const struct timespec& modification_time(const struct stat& st) { return st.st_mtimespec; }
#else
const struct timespec& modification_time(const struct stat& st) { return st.st_mtim; }
#endif

// The folders searched for distribution records, in order.
std::vector<fs::path> distribution_folders(const fs::path& prefix) {
  std::vector<fs::path> folders{prefix / "Lib" / "site-packages", prefix / "lib" / "site-packages"};
  const fs::path lib = prefix / "lib";
  (void)support::list_folder(support::open_folder(AT_FDCWD, lib.c_str()),
                             [&](int, std::string_view raw_name, support::EntryType) {
                               const std::string name = support::lossy_utf8(raw_name);
                               if (name.size() >= 6 && name.starts_with("python")) {
                                 // The path is built from the raw bytes; the lossy text serves
                                 // only for the prefix test, as it may differ from the name on
                                 // disk.
                                 folders.push_back(lib / raw_name / "site-packages");
                               }
                             });
  return folders;
}

}  // namespace

std::string fnv1a64_hex(std::span<const char> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char byte : bytes) {
    // Without the cast, a byte of 0x80 or above would be sign-extended where char is signed and
    // would disturb the upper bits of the hash.
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", hash);
}

support::Expected<EnvFingerprint, FingerprintFailure> read_fingerprint(const fs::path& prefix) {
  const fs::path meta = prefix / "conda-meta";
  struct stat meta_status {};
  if (::stat(meta.c_str(), &meta_status) != 0) return tl::unexpected(FingerprintFailure::NoEnvironment);

  EnvFingerprint fingerprint;
  bool readable = true;
  const bool listed = support::list_folder(
      support::open_folder(AT_FDCWD, meta.c_str()), [&](int at, std::string_view name, support::EntryType type) {
        // The callback only records the problem; the verdict is drawn after the listing has ended.
        if (type == support::EntryType::Unreadable) readable = false;
        if (type != support::EntryType::Regular) return;
        struct stat file {};
        // An entry that disappears between the listing and this call also makes the reading fail.
        // Links are not followed, in keeping with the count of regular files.
        if (::fstatat(at, name.data(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
          readable = false;
          return;
        }
        ++fingerprint.meta_file_count;
        fingerprint.meta_mtime_ms = std::max(fingerprint.meta_mtime_ms, millis(modification_time(file)));
      });
  if (!listed || !readable) return tl::unexpected(FingerprintFailure::Unreadable);
  if (fingerprint.meta_file_count == 0 && !S_ISDIR(meta_status.st_mode)) {
    return tl::unexpected(FingerprintFailure::NoEnvironment);
  }

  const fs::path history = meta / "history";
  struct stat history_status {};
  if (::stat(history.c_str(), &history_status) == 0) {
    const auto bytes = support::read_whole_file(history);
    if (!bytes) return tl::unexpected(FingerprintFailure::Unreadable);
    // Length and digest come from the same bytes, so they cannot describe two states of a growing
    // file. An empty history gives length 0 and a non-empty digest, which keeps it distinct from a
    // missing one.
    fingerprint.history_len = static_cast<std::int64_t>(bytes->size());
    fingerprint.history_hash = fnv1a64_hex(*bytes);
  }

  for (const auto& folder : distribution_folders(prefix)) {
    (void)support::list_folder(
        support::open_folder(AT_FDCWD, folder.c_str()), [&](int at, std::string_view raw_name, support::EntryType) {
          const std::string name = support::lossy_utf8(raw_name);
          if (!name.ends_with(".dist-info") && !name.ends_with(".egg-info")) return;
          // Counted before the time is read, so an entry whose status cannot be read still shows
          // in the count. The entry type is ignored because such records can be folders or plain
          // files.
          ++fingerprint.pip_dist_count;
          struct stat entry {};
          if (::fstatat(at, raw_name.data(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
            fingerprint.pip_mtime_ms = std::max(fingerprint.pip_mtime_ms, millis(modification_time(entry)));
          }
        });
  }
  return fingerprint;
}

}  // namespace tessellar::conda
