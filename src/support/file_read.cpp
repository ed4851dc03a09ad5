#include "support/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "support/unique_fd.hpp"

namespace tessellar::support {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

tl::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(last_error());
  const UniqueFd owned(fd);
  std::string content;
  std::array<char, 65536> chunk{};
  while (content.size() < max_bytes) {
    const std::size_t wanted = std::min(chunk.size(), max_bytes - content.size());
    const ssize_t count = ::read(fd, chunk.data(), wanted);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    content.append(chunk.data(), static_cast<std::size_t>(count));
  }
  return content;
}

}  // namespace tessellar::support
