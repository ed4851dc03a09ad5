#include "support/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "support/unique_fd.hpp"

namespace tessellar::support {
namespace {

class FileReadCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file read"; }
  std::string message(int) const override { return "not a regular file"; }
};

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code not_a_regular_file() {
  static const FileReadCategory& category = *new FileReadCategory;
  return {1, category};
}

tl::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes) {
  // Not blocking: opening a FIFO for reading would otherwise wait for a writer.
  const UniqueFd owned(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!owned.valid()) return tl::unexpected(last_error());
  struct stat status {};
  if (::fstat(owned.get(), &status) != 0) return tl::unexpected(last_error());
  if (S_ISDIR(status.st_mode)) return tl::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(status.st_mode)) return tl::unexpected(not_a_regular_file());
  std::string content;
  std::array<char, 65536> chunk{};
  while (content.size() < max_bytes) {
    const std::size_t wanted = std::min(chunk.size(), max_bytes - content.size());
    const ssize_t count = ::read(owned.get(), chunk.data(), wanted);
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
