#include "support/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tessellar::support {

tl::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                                     mode_t mode) {
  const auto last_error = [] { return tl::unexpected(std::error_code(errno, std::system_category())); };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return last_error();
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

}  // namespace tessellar::support
