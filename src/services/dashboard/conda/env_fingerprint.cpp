/*
 * Condenses the state of a conda environment into counts, newest modification times and a hash, so
 * that two readings can be compared cheaply. read_fingerprint lists conda-meta, then hashes its
 * history file, then counts the pip distributions in the folders that distribution_folders names.
 * Trouble with conda-meta or with reading the history ends the reading with a FingerprintFailure,
 * while a pip folder that cannot be listed merely adds nothing. No state is kept between calls.
 */
#include "services/dashboard/conda/env_fingerprint.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>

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
  // Rounded down to whole milliseconds: 1 s and 999'999'999 ns give 1 * 1000 + 999 = 1999.
  const std::int64_t fraction = time.tv_nsec / 1'000'000;
  // Tested by division before the multiplication, because signed overflow would be undefined
  // behaviour.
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
  std::error_code ec;
  for (fs::directory_iterator it(prefix / "lib", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = support::lossy_utf8(it->path().filename().string());
    // An entry python3.11 adds lib/python3.11/site-packages; whether that folder exists shows only
    // when it is listed.
    if (name.size() >= 6 && name.starts_with("python")) folders.push_back(it->path() / "site-packages");
  }
  return folders;
}

}  // namespace

std::string fnv1a64_hex(std::span<const char> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char byte : bytes) {
    // Where char is signed, a byte of 0x80 or more would be sign-extended without the cast and
    // disturb the upper 56 bits of the hash.
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", hash);
}

tl::expected<EnvFingerprint, FingerprintFailure> read_fingerprint(const fs::path& prefix) {
  const fs::path meta = prefix / "conda-meta";
  struct stat st {};
  if (::stat(meta.c_str(), &st) != 0) return tl::unexpected(FingerprintFailure::NoEnvironment);

  EnvFingerprint fingerprint;
  std::error_code ec;
  fs::directory_iterator it(meta, ec);
  if (ec) return tl::unexpected(FingerprintFailure::Unreadable);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return tl::unexpected(FingerprintFailure::Unreadable);
    const auto type = it->symlink_status(ec).type();
    if (ec) return tl::unexpected(FingerprintFailure::Unreadable);
    // symlink_status does not follow links, so links and folders are neither counted nor timed.
    if (type != fs::file_type::regular) continue;
    struct stat file {};
    if (::lstat(it->path().c_str(), &file) != 0) return tl::unexpected(FingerprintFailure::Unreadable);
    // The count reveals the removal of a record that was not the newest, which leaves the maximum
    // time as it was.
    ++fingerprint.meta_file_count;
    fingerprint.meta_mtime_ms = std::max(fingerprint.meta_mtime_ms, millis(modification_time(file)));
  }
  // A failed increment turns the iterator into the end iterator, so the loop simply stops; this
  // check tells a broken listing from a complete one.
  if (ec) return tl::unexpected(FingerprintFailure::Unreadable);
  if (fingerprint.meta_file_count == 0 && !S_ISDIR(st.st_mode))
    return tl::unexpected(FingerprintFailure::NoEnvironment);

  const fs::path history = meta / "history";
  if (::stat(history.c_str(), &st) == 0) {
    const auto bytes = support::read_whole_file(history);
    if (!bytes) return tl::unexpected(FingerprintFailure::Unreadable);
    fingerprint.history_len = static_cast<std::int64_t>(bytes->size());
    fingerprint.history_hash = fnv1a64_hex(*bytes);
  }

  for (const auto& folder : distribution_folders(prefix)) {
    // A missing folder sets ec and gives no rounds; the constructor clears ec for the next folder,
    // so one absence does not stop the rest.
    for (fs::directory_iterator dist(folder, ec), end; !ec && dist != end; dist.increment(ec)) {
      const std::string name = support::lossy_utf8(dist->path().filename().string());
      if (!name.ends_with(".dist-info") && !name.ends_with(".egg-info")) continue;
      // Counted before the lstat, so an entry whose time cannot be read still counts.
      ++fingerprint.pip_dist_count;
      struct stat entry {};
      if (::lstat(dist->path().c_str(), &entry) == 0) {
        fingerprint.pip_mtime_ms = std::max(fingerprint.pip_mtime_ms, millis(modification_time(entry)));
      }
    }
  }
  return fingerprint;
}

}  // namespace tessellar::conda
