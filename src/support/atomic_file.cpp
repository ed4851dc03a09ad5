/*
 * Replaces files so that a reader sees the old content or the new, never a part. A writer creates
 * a temporary file exclusively, hands its descriptor to a TemporaryFile, and commit then writes,
 * syncs, closes and renames in that order. Any failure returns the step with its errno, and the
 * TemporaryFile's destructor removes what was left. A separate sweep removes temporaries whose
 * process died before that destructor could run.
 */
#include "support/atomic_file.hpp"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/dir_entries.hpp"
#include "support/expected.hpp"
#include "support/log_sink.hpp"

namespace tessellar::support {
namespace {

// Six characters from 62 give about 56.8 billion names, so a clash is rare and a hundred in a row
// practically means something else is wrong.
constexpr int kNameAttempts = 100;
constexpr std::string_view kTemporaryPrefix = ".tmp";
constexpr std::string_view kSuffixAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kSuffixLength = 6;
// A write takes milliseconds: a temporary left unchanged for a minute lost its writer.
constexpr std::chrono::seconds kStaleAfter = std::chrono::minutes(1);

std::string random_suffix() {
  // One engine per thread, each seeded on first use, so concurrent writers need no lock.
  // Uniqueness does not rest on it: O_EXCL decides whether a name is free.
  thread_local std::mt19937 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kSuffixAlphabet.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < kSuffixLength; ++i) out += kSuffixAlphabet[pick(engine)];
  return out;
}

bool is_temporary_name(std::string_view name) {
  // Must match what random_suffix produces: ".tmpa1B2c3" passes with its ten characters, while
  // ".tmp-a1B2c" and ".tmpfile" do not. If the prefix, length or alphabet changes, leftovers under
  // the old pattern are no longer swept.
  return name.size() == kTemporaryPrefix.size() + kSuffixLength && name.starts_with(kTemporaryPrefix) &&
         name.substr(kTemporaryPrefix.size()).find_first_not_of(kSuffixAlphabet) == std::string_view::npos;
}

// A file this user's writes made and no other name shares, untouched for a while.
bool is_stale_temporary(int folder, const char* name, std::time_t stale_before) {
  struct stat entry {};
  // A failed stat counts as not stale, so an entry that vanished meanwhile is skipped. The age
  // test is strict: a file changed exactly at the limit stays.
  return ::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode) &&
         entry.st_uid == ::geteuid() && entry.st_nlink == 1 && entry.st_mtime < stale_before;
}

// Has to run directly after the failing call, since any later system call may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

tl::unexpected<AtomicWriteFailure> failure(AtomicWriteStep step, std::error_code error) {
  return tl::unexpected(AtomicWriteFailure{step, error});
}

// Closes the descriptor and removes the temporary file unless the rename took it.
class TemporaryFile {
 public:
  // Takes ownership of the descriptor, and of the file at the path until mark_renamed is called.
  TemporaryFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    close();
    if (!renamed_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  int close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    // Forgetting the descriptor keeps the destructor from closing it a second time, when the
    // number may already belong to another thread's file.
    fd_ = -1;
    return result;
  }
  // After the rename the temporary name is free again; without this flag the destructor could
  // unlink a file another writer has just created there.
  void mark_renamed() { renamed_ = true; }

 private:
  int fd_;
  std::filesystem::path path_;
  bool renamed_ = false;
};

// Opens for writing and retries when a signal interrupts. The callers add O_EXCL, which makes an
// existing name, even a dangling link, fail with file_exists instead of being opened.
support::Expected<int, std::error_code> create_file(const std::filesystem::path& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return tl::unexpected(last_error());
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      // A file that takes no bytes would otherwise be retried for ever.
      errno = EIO;
      return false;
    }
    // A write may take only part: if 4096 of 10000 bytes went out, the next round starts with the
    // remaining 5904. Empty input skips the loop and succeeds.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Makes the rename itself durable. The new content is already in place, so a failure here
// is reported as a warning rather than as a failed write.
void sync_folder(const std::filesystem::path& folder) {
  // A target given as a bare file name has an empty parent path, which stands for the working
  // directory.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || !sync(fd)) {
    sink_write(SinkLevel::Warn, "support",
               fmt::format("同步目录失败: {}: {}", folder.string(), last_error().message()));
  }
  if (fd >= 0) ::close(fd);
}

// Fills the temporary file, makes it durable and renames it over the target in one step; the
// target is replaced or left as it was, never removed first.
support::Expected<void, AtomicWriteFailure> commit(TemporaryFile& temporary, const std::filesystem::path& target,
                                                   std::string_view bytes) {
  if (!write_all(temporary.fd(), bytes)) return failure(AtomicWriteStep::Write, last_error());
  // The content must reach the device before the rename; otherwise a crash could leave the
  // target's name on an empty or partial file.
  if (!sync(temporary.fd())) return failure(AtomicWriteStep::Sync, last_error());
  // Some file systems report a delayed write error only at close, so its result still counts while
  // the old target is in place.
  if (temporary.close() != 0) return failure(AtomicWriteStep::Write, last_error());
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) return failure(AtomicWriteStep::Rename, last_error());
  temporary.mark_renamed();
  sync_folder(target.parent_path());
  return {};
}

}  // namespace

support::Expected<void, AtomicWriteFailure> replace_file_atomically(const std::filesystem::path& target,
                                                                    std::string_view bytes, mode_t mode,
                                                                    PermissionRule rule) {
  const std::filesystem::path folder = target.parent_path();
  std::error_code last;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // The temporary sits in the target's own folder because rename cannot cross file systems.
    const auto path = folder / (std::string(kTemporaryPrefix) + random_suffix());
    auto fd = create_file(path, O_EXCL, mode);
    if (!fd) {
      last = fd.error();
      // Only a taken name is worth another try; a missing folder or a denied permission would fail
      // the same way each time.
      if (last == std::errc::file_exists) continue;
      return failure(AtomicWriteStep::CreateTemporary, last);
    }
    TemporaryFile temporary(*fd, path);
    // With mode 0666 and umask 022 the open gives 0644; fchmod ignores the umask and sets the full
    // 0666. It runs before any content is written, so the bytes never sit under the wrong
    // permission.
    if (rule == PermissionRule::Exact && ::fchmod(temporary.fd(), mode) != 0) {
      return failure(AtomicWriteStep::CreateTemporary, last_error());
    }
    return commit(temporary, target, bytes);
  }
  return failure(AtomicWriteStep::CreateTemporary, last);
}

support::Expected<UniqueFd, std::error_code> create_fresh_file(const std::filesystem::path& path, mode_t mode) {
  auto fd = create_file(path, O_EXCL | O_NOFOLLOW, mode);
  if (!fd && fd.error() == std::errc::file_exists) {
    // unlink removes a link itself and refuses a folder. The second creation is exclusive too, and
    // there is no third try.
    if (::unlink(path.c_str()) != 0) return tl::unexpected(last_error());
    fd = create_file(path, O_EXCL | O_NOFOLLOW, mode);
  }
  if (!fd) return tl::unexpected(fd.error());
  return UniqueFd(*fd);
}

support::Expected<void, AtomicWriteFailure> replace_file_through(const std::filesystem::path& temporary_path,
                                                                 const std::filesystem::path& target,
                                                                 std::string_view bytes, mode_t mode) {
  auto fd = create_fresh_file(temporary_path, mode);
  if (!fd) return failure(AtomicWriteStep::CreateTemporary, fd.error());
  // release passes the descriptor on, leaving TemporaryFile as the only one to close it. The
  // caller's temporary path must be on the target's file system, or the rename fails.
  TemporaryFile temporary(fd->release(), temporary_path);
  return commit(temporary, target, bytes);
}

std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> removed;
  // Uses the system clock because it is compared with modification times: at 12:05:00, files last
  // changed before 12:04:00 are stale.
  const std::time_t stale_before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - kStaleAfter);
  list_folder(open_folder(AT_FDCWD, folder.c_str()), [&](int at, std::string_view name, EntryType type) {
    if (type != EntryType::Regular || !is_temporary_name(name) || !is_stale_temporary(at, name.data(), stale_before)) {
      return;
    }
    // A file that cannot be removed is left out of the answer and does not stop the sweep.
    if (::unlinkat(at, name.data(), 0) == 0) removed.push_back(folder / std::string(name));
  });
  return removed;
}

}  // namespace tessellar::support
