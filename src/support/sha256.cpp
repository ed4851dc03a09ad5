#include "support/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "support/unique_fd.hpp"

namespace tessellar::support {
namespace {

error::AppError system_failure() { return error::AppError::from_io(std::error_code(errno, std::system_category())); }

}  // namespace

error::Result<std::string> sha256_file_hex(const std::filesystem::path& file) {
  UniqueFd input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input.valid()) return error::fail(system_failure());

  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return error::fail(error::AppError::other("SHA-256 摘要初始化失败"));
  }
  std::array<unsigned char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(input.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return error::fail(system_failure());
    }
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);

  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace tessellar::support
