/*
 * Computes SHA-256 digests of files and of bytes in memory through one small wrapper around
 * OpenSSL. Files are fed to it in blocks of 64 KiB, so their size does not affect memory use.
 * Failures come back as error codes rather than exceptions.
 */
#include "support/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "support/expected.hpp"
#include "support/unique_fd.hpp"

namespace tessellar::support {
namespace {

// Takes errno as it stands, so it must be called right after the failed system call, before
// anything else can change it.
tl::unexpected<std::error_code> system_failure() {
  return tl::unexpected(std::error_code(errno, std::system_category()));
}

// One SHA-256 computation through OpenSSL's EVP interface.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    // Stays false if either the allocation or the setup fails; update() and hex() need a ready
    // context.
    ready_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
  }

  bool ready() const { return ready_; }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }

  // Finishes the computation, so call it once and add no data afterwards.
  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    std::string out;
    // Two digits per byte, leading zero included: the 32 bytes give 64 characters.
    for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
  bool ready_ = false;
};

// OpenSSL fails to set up a digest only when it cannot allocate one.
tl::unexpected<std::error_code> init_failure() {
  return tl::unexpected(std::make_error_code(std::errc::not_enough_memory));
}

}  // namespace

support::Expected<std::string, std::error_code> sha256_file_hex(const std::filesystem::path& file) {
  UniqueFd input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input.valid()) return system_failure();

  Sha256 digest;
  if (!digest.ready()) return init_failure();
  std::array<unsigned char, 65536> buffer{};
  for (;;) {
    // A read may return less than the buffer holds; only n bytes are hashed, and zero marks the
    // end of the file.
    const ssize_t n = ::read(input.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      return system_failure();
    }
    digest.update(buffer.data(), static_cast<std::size_t>(n));
  }
  return digest.hex();
}

support::Expected<std::string, std::error_code> sha256_hex(std::string_view bytes) {
  Sha256 digest;
  if (!digest.ready()) return init_failure();
  digest.update(bytes.data(), bytes.size());
  return digest.hex();
}

}  // namespace tessellar::support
