#include "support/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/unique_fd.hpp"

namespace tessellar::support {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Reads to the end into a buffer sized by the file's length (one byte more, for the read that
// sees the end); a file that grows meanwhile is still read whole.
tl::expected<std::string, std::error_code> read_open_file(const UniqueFd& file, std::size_t spare) {
  if (!file.valid()) return tl::unexpected(last_error());
  struct stat st {};
  std::size_t expected = 0;
  if (::fstat(file.get(), &st) == 0 && st.st_size > 0) expected = static_cast<std::size_t>(st.st_size);
  std::string content;
  content.reserve(expected + std::max<std::size_t>(spare, 1));
  content.resize(expected + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() * 2);
    const ssize_t count = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    filled += static_cast<std::size_t>(count);
  }
  content.resize(filled);
  if (content.capacity() < filled + spare) content.reserve(filled + spare);
  return content;
}

}  // namespace

tl::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  return read_open_file(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), 0);
}

tl::expected<std::string, std::error_code> read_whole_file_at(int folder_fd, const char* name, std::size_t spare) {
  return read_open_file(UniqueFd(::openat(folder_fd, name, O_RDONLY | O_CLOEXEC)), spare);
}

}  // namespace tessellar::support
