/*
 * Derives this machine's identifier by running HMAC-SHA256 on the system's own id and writing the
 * first 16 digest bytes as hex.
 */
#include "services/changing/machine_id.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "support/file_read.hpp"
#include "support/text.hpp"

namespace tessellar::changing {
namespace {

// The system identifier is treated as a secret: bundles carry a keyed digest of it, specific
// to this application.
constexpr std::string_view kApplicationKey = "com.geo.tessellar/bundle-source";
constexpr std::array<const char*, 2> kSystemIdFiles = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
constexpr std::size_t kIdentifierBytes = 16;

std::optional<std::string> system_machine_id() {
  // A file that is unreadable or blank is passed over, so the second path counts only when the
  // first gives nothing.
  for (const char* file : kSystemIdFiles) {
    auto content = support::read_file_prefix(file, 256);
    if (!content) continue;
    const auto trimmed = support::trim_unicode(*content);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> machine_identifier() {
  const auto system_id = system_machine_id();
  if (!system_id) return std::nullopt;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  std::size_t length = 0;
  // The system id is the HMAC key and the application string is the message, despite that
  // constant's name. Swapping them would change the identifier and break the comparison with
  // bundles already written.
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, system_id->data(), system_id->size(),
                reinterpret_cast<const unsigned char*>(kApplicationKey.data()), kApplicationKey.size(), digest.data(),
                digest.size(), &length) == nullptr ||
      length < kIdentifierBytes) {
    return std::nullopt;
  }
  std::string out;
  // The padding keeps leading zeros: byte 10 becomes "0a", so 16 bytes give 32 digits.
  for (std::size_t i = 0; i < kIdentifierBytes; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace tessellar::changing
