/*
 * Replaces a file with the one regular file held in a gzip-compressed tar archive. install_archive
 * unpacks it into a temporary folder beside the target, makes sure that the archive ends after
 * that entry, renames the result over the target and syncs the folder. A failure before the rename
 * leaves the target as it was, and the temporary folder is removed on the way out.
 */
#include "shell/updater/update_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "support/expected.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"

namespace tessellar::updater {
namespace {

using Refusal = tl::unexpected<std::string>;
using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;

std::string system_error_text(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// Removes the temporary folder and whatever it still holds when the install ends.
struct TemporaryFolder {
  std::filesystem::path path;
  ~TemporaryFolder() {
    // With the error code, a filesystem error in the clean-up does not throw out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Refuses empty and absolute paths and a component that is exactly "..": "a/../b" fails, "a..b"
// passes. After the last component `start` is one past the size, which ends the loop.
bool safe_entry_path(std::string_view path) {
  if (path.empty() || path.starts_with('/')) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

support::Expected<void, std::string> check_entry(archive_entry* entry) {
  const char* raw_name = archive_entry_pathname(entry);
  // The name may be null, which a string must not be built from. The empty text used instead is
  // refused by safe_entry_path.
  const std::string name = support::debug_quoted(raw_name != nullptr ? raw_name : "");
  // Tested apart from the file type, as a hard link has no type of its own that the next test
  // could catch.
  if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
    return Refusal("the update archive's entry " + name + " is a link");
  }
  if (archive_entry_filetype(entry) != AE_IFREG) {
    return Refusal("the update archive's entry " + name + " is not a regular file");
  }
  if (!safe_entry_path(raw_name != nullptr ? raw_name : "")) {
    return Refusal("the update archive's entry " + name + " has an unsafe path");
  }
  return {};
}

support::Expected<void, std::string> unpack_entry(archive* reader, int fd, std::uint64_t max_unpacked_bytes) {
  std::array<char, 64 * 1024> buffer{};
  std::uint64_t written = 0;
  while (true) {
    const la_ssize_t read = archive_read_data(reader, buffer.data(), buffer.size());
    if (read == 0) return {};
    if (read < 0) return Refusal(fmt::format("the update archive is damaged: {}", archive_error_string(reader)));
    written += static_cast<std::uint64_t>(read);
    // Counted before the block is written, so the file never grows past the limit. With a limit of
    // 100000 and two reads of 65536, the second makes 131072 and is refused; exactly 100000 would
    // pass.
    if (written > max_unpacked_bytes) {
      return Refusal(fmt::format("the unpacked update is larger than {} bytes", max_unpacked_bytes));
    }
    for (la_ssize_t done = 0; done < read;) {
      const ssize_t n = ::write(fd, buffer.data() + done, static_cast<size_t>(read - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Refusal(system_error_text("writing the update failed"));
      done += n;
    }
  }
}

support::Expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  support::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0)
    return Refusal(system_error_text("syncing " + support::path_text(folder) + " failed"));
  return {};
}

}  // namespace

support::Expected<void, std::string> install_archive(std::string_view archive_bytes,
                                                     const std::filesystem::path& target,
                                                     std::uint64_t max_unpacked_bytes) {
  struct stat target_stat {};
  // The target must already exist, as its mode is carried over to the new file.
  if (::stat(target.c_str(), &target_stat) != 0) {
    return Refusal(system_error_text("reading " + support::path_text(target) + " failed"));
  }
  // The temporary folder sits in the target's own folder because rename cannot move a file across
  // filesystems.
  const auto folder = target.parent_path();
  std::string pattern = (folder / ".tessellar-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Refusal(system_error_text("creating a temporary folder in " + support::path_text(folder) + " failed"));
  }
  // mkdtemp has put the final name into `pattern` by now. Declared before the reader and the
  // descriptor, this is destroyed after them, so both are closed when the folder goes.
  const TemporaryFolder temporary{pattern};
  const auto unpacked = temporary.path / "update";

  ArchiveReader reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
    return Refusal(
        fmt::format("the update is not a gzip-compressed tar archive: {}", archive_error_string(reader.get())));
  }
  archive_entry* entry = nullptr;
  const int first = archive_read_next_header(reader.get(), &entry);
  if (first == ARCHIVE_EOF) return Refusal(std::string("the update archive holds no file"));
  if (first != ARCHIVE_OK)
    return Refusal(fmt::format("the update archive is damaged: {}", archive_error_string(reader.get())));
  if (auto checked = check_entry(entry); !checked) return checked;
  {
    // The entry's own name plays no part in where the bytes go. The block closes the descriptor
    // before the rename, and the file stays private to its owner until the mode is set.
    support::UniqueFd fd(::open(unpacked.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return Refusal(system_error_text("creating the unpacked update failed"));
    if (auto done = unpack_entry(reader.get(), fd.get(), max_unpacked_bytes); !done) return done;
    // The mask keeps the permission bits and drops the file type: 0100755 becomes 0755. The
    // contents are synced before the rename, or a crash could leave the target's name on a file
    // whose data never reached the disk.
    if (::fchmod(fd.get(), target_stat.st_mode & 07777) != 0 || ::fsync(fd.get()) != 0) {
      return Refusal(system_error_text("finishing the unpacked update failed"));
    }
  }
  // Only the end of the archive is accepted here, and it is looked for before the rename, so extra
  // entries or a damaged tail leave the target alone.
  const int next = archive_read_next_header(reader.get(), &entry);
  if (next == ARCHIVE_OK) return Refusal(std::string("the update archive holds more than one entry"));
  if (next != ARCHIVE_EOF)
    return Refusal(fmt::format("the update archive is damaged: {}", archive_error_string(reader.get())));

  if (::rename(unpacked.c_str(), target.c_str()) != 0) {
    return Refusal(system_error_text("replacing " + support::path_text(target) + " failed"));
  }
  // Syncing the folder makes the rename itself last through a crash. An error from here comes with
  // the new file already in place.
  return sync_folder(folder);
}

}  // namespace tessellar::updater
