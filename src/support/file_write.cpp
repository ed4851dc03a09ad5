#include "support/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tessellar::support {
namespace {

tl::unexpected<std::error_code> last_error() { return tl::unexpected(std::error_code(errno, std::system_category())); }

// Writes the bytes to the descriptor and closes it.
tl::expected<void, std::error_code> write_and_close(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (errno != EINTR) {
      const auto failure = last_error();
      ::close(fd);
      return failure;
    }
  }
  if (::close(fd) != 0) return last_error();
  return {};
}

}  // namespace

tl::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                                     mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return last_error();
  return write_and_close(fd, bytes);
}

tl::expected<std::filesystem::path, std::error_code> write_unique_file(const std::filesystem::path& folder,
                                                                       std::string_view stem, std::string_view suffix,
                                                                       std::string_view bytes) {
  std::string path = (folder / std::string(stem)).string();
  path += ".XXXXXX";
  path += suffix;
  const int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return last_error();
  if (auto written = write_and_close(fd, bytes); !written) {
    ::unlink(path.c_str());
    return tl::unexpected(written.error());
  }
  return std::filesystem::path(std::move(path));
}

}  // namespace tessellar::support
