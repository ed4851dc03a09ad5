/*
 * Writes files and prepares folders, reporting failures as error codes. write_whole_file and
 * write_executable_file hand their bytes to replace_file_atomically, while write_unique_file fills
 * a newly created file directly and removes it on failure. The folder functions judge the last
 * path component itself: create_real_folder refuses a link there, and create_folder_or_own_link
 * first lets through one that the effective user owns and that leads to a folder of the same user.
 */
#include "support/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/atomic_file.hpp"
#include "support/expected.hpp"

namespace tessellar::support {
namespace {

tl::unexpected<std::error_code> errno_failure() {
  return tl::unexpected(std::error_code(errno, std::system_category()));
}

// Writes the bytes to the descriptor and closes it.
support::Expected<void, std::error_code> write_and_close(int fd, std::string_view bytes) {
  // A write may take only part of the bytes; the rest goes into the next round, and an interrupted
  // call is repeated.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (errno != EINTR) {
      // Taken before the close, which may overwrite errno.
      const auto failure = errno_failure();
      ::close(fd);
      return failure;
    }
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return errno_failure();
  return {};
}

support::Expected<void, std::error_code> replaced(const support::Expected<void, AtomicWriteFailure>& written) {
  if (!written) return tl::unexpected(written.error().error);
  return {};
}

}  // namespace

support::Expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                                          mode_t mode) {
  return replaced(replace_file_atomically(path, bytes, mode));
}

support::Expected<void, std::error_code> write_executable_file(const std::filesystem::path& path,
                                                               std::string_view bytes) {
  return replaced(replace_file_atomically(path, bytes, 0755, PermissionRule::Exact));
}

support::Expected<std::filesystem::path, std::error_code> write_unique_file(const std::filesystem::path& folder,
                                                                            std::string_view stem,
                                                                            std::string_view suffix,
                                                                            std::string_view bytes) {
  std::string path = (folder / std::string(stem)).string();
  path += ".XXXXXX";
  path += suffix;
  // The six X are replaced inside `path` itself, and the suffix length tells where they end:
  // "report" with ".json" gives "report.XXXXXX.json" and 5. The call creates the file exclusively,
  // so an existing one is never opened.
  const int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return errno_failure();
  if (auto written = write_and_close(fd, bytes); !written) {
    ::unlink(path.c_str());
    return tl::unexpected(written.error());
  }
  return std::filesystem::path(std::move(path));
}

// lstat looks at the link and stat at what it leads to, so both owners are compared. A dangling
// link fails the stat and gives false.
bool is_own_link_to_own_folder(const std::filesystem::path& path) {
  struct stat link {};
  struct stat target {};
  return ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid == ::geteuid() &&
         ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode) && target.st_uid == ::geteuid();
}

std::error_code create_folder_or_own_link(const std::filesystem::path& folder) {
  // With a trailing slash lstat would follow the link and see a folder, so "a/b/" is tested as
  // "a/b".
  const auto own = folder.has_filename() ? folder : folder.parent_path();
  if (is_own_link_to_own_folder(own)) return {};
  return create_real_folder(folder);
}

std::error_code create_real_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // Succeeds for an existing folder and also for a link to one, which is why the entry is examined
  // afterwards. Links in the parent components are followed and not refused.
  std::filesystem::create_directories(folder, ec);
  if (ec) return ec;
  // "a/b/" would name what a link at b points to.
  const auto own = folder.has_filename() ? folder : folder.parent_path();
  struct stat entry {};
  if (::lstat(own.c_str(), &entry) != 0) return {errno, std::system_category()};
  if (S_ISLNK(entry.st_mode)) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  if (!S_ISDIR(entry.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace tessellar::support
