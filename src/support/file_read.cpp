#include "support/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "support/unique_fd.hpp"

namespace tessellar::support {

tl::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(std::error_code(errno, std::generic_category()));
  const UniqueFd owned(fd);
  std::string content;
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t count = ::read(fd, chunk.data(), chunk.size());
    if (count == 0) return content;
    if (count < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(std::error_code(errno, std::generic_category()));
    }
    content.append(chunk.data(), static_cast<std::size_t>(count));
  }
}

}  // namespace tessellar::support
