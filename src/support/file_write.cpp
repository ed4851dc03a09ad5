#include "support/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/unique_fd.hpp"

namespace tessellar::support {

tl::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return tl::unexpected(std::error_code(errno, std::generic_category()));
  const UniqueFd owned(fd);
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(std::error_code(errno, std::generic_category()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

}  // namespace tessellar::support
