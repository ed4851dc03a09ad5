/*
 * Reads regular files into strings, every entry point ending in read_open_file. The path variants
 * open the file themselves and close it on return, while read_open_file_prefix leaves the
 * descriptor to its caller. The type is checked on the open descriptor, so the file checked is the
 * file read, even if its name is given to another meanwhile.
 */
#include "support/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/expected.hpp"
#include "support/unique_fd.hpp"

namespace tessellar::support {
namespace {

class FileReadCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file read"; }
  std::string message(int) const override { return "not a regular file"; }
};

// Call it right after the failing call, before another one can change errno.
std::error_code read_errno() { return {errno, std::generic_category()}; }

// Reads at most `max_bytes` of a regular file into a buffer sized by its length (one byte more,
// for the read that sees the end); a file that grows meanwhile is read on up to the bound.
support::Expected<std::string, std::error_code> read_open_file(int fd, std::size_t max_bytes, std::size_t spare) {
  // A failed open arrives here as a negative descriptor, with errno still telling the reason.
  if (fd < 0) return tl::unexpected(read_errno());
  struct stat status {};
  if (::fstat(fd, &status) != 0) return tl::unexpected(read_errno());
  if (S_ISDIR(status.st_mode)) return tl::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(status.st_mode)) return tl::unexpected(not_a_regular_file());
  const std::size_t expected = std::min(status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0, max_bytes);
  std::string content;
  content.reserve(expected + std::max<std::size_t>(spare, 1));
  // With a larger bound, a 100-byte file gets 101 bytes: the first read fills 100, the second has
  // room to return 0, and the buffer need not grow.
  content.resize(std::min(expected + 1, max_bytes));
  std::size_t filled = 0;
  while (filled < max_bytes) {
    // A full buffer must grow first, since a read of zero bytes returns 0 and would look like the
    // end. A file reported as empty starts with one byte and, if that fills, goes on with 4096.
    if (filled == content.size()) content.resize(std::min(max_bytes, std::max<std::size_t>(filled * 2, 4096)));
    const ssize_t count = ::read(fd, content.data() + filled, content.size() - filled);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(read_errno());
    }
    filled += static_cast<std::size_t>(count);
  }
  content.resize(filled);
  // Growth may have used up the capacity reserved at the start.
  if (content.capacity() < filled + spare) content.reserve(filled + spare);
  return content;
}

}  // namespace

std::error_code not_a_regular_file() {
  // Never destroyed, so error codes that point to it stay usable during program exit.
  static const FileReadCategory& category = *new FileReadCategory;
  return {1, category};
}

// Not blocking: opening a FIFO for reading would otherwise wait for a writer.
support::Expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& path,
                                                                 std::size_t max_bytes) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  return read_open_file(file.get(), max_bytes, 0);
}

// Starts at the descriptor's current offset, not at the start of the file.
support::Expected<std::string, std::error_code> read_open_file_prefix(int fd, std::size_t max_bytes) {
  return read_open_file(fd, max_bytes, 0);
}

support::Expected<std::string, std::error_code> read_whole_file_at(int folder_fd, const char* name, std::size_t spare) {
  const UniqueFd file(::openat(folder_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  return read_open_file(file.get(), std::numeric_limits<std::size_t>::max(), spare);
}

}  // namespace tessellar::support
