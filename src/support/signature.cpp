/*
 * Decodes minisign public keys and checks signature files against them with libsodium. Both inputs
 * are base64 twice over: the whole file is encoded, and so are the key and signature lines inside
 * it. Verification goes from form to content: layout, sizes, algorithm and key id first, then the
 * signature over the data, and last the global signature. The first step that fails decides the
 * error text.
 */
#include "support/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "support/expected.hpp"
#include "support/text.hpp"

namespace tessellar::support {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
// Algorithm, key id and signature: 2 + 8 + 64 = 74 bytes. The fixed offsets 2 and 10 used below
// follow from this layout.
constexpr std::size_t kSignatureLineBytes = 2 + 8 + crypto_sign_BYTES;
// The same layout with a key at the end: 2 + 8 + 32 = 42 bytes.
constexpr std::size_t kKeyLineBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;

using Bytes = std::vector<std::uint8_t>;

bool sodium_ready() {
  // The static makes the setup run once, even with several threads calling. A result of 1 means it
  // was already initialized, so only negative values are failures.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<Bytes> decode_base64(std::string_view text) {
  // Room for three bytes per four characters, plus three for an incomplete last group: 56
  // characters get 45 bytes, of which a key line fills 42. The real length is set after decoding.
  Bytes bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are given to ignore, so a blank or line break inside the text is refused. The
  // end pointer must reach the end of the text, or trailing characters would go unnoticed.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::string_view trim_line_ends(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r' || text.front() == ' ')) text.remove_prefix(1);
  return text;
}

// The lines of a decoded file, without their line ends.
std::vector<std::string> lines_of(const Bytes& file) {
  std::vector<std::string> lines;
  std::string current;
  for (auto byte : file) {
    if (byte == '\n') {
      if (!current.empty() && current.back() == '\r') current.pop_back();
      lines.push_back(std::move(current));
      // A moved-from string has no specified content, so it is emptied before the next line.
      current.clear();
    } else {
      current.push_back(static_cast<char>(byte));
    }
  }
  // A last line without a line end still counts, while a final line end adds no empty line; the
  // exact line counts checked by the callers rely on this.
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// Key ids are shown as minisign shows them: the little-endian number in upper-case hex.
std::string key_id_text(const std::uint8_t* id) {
  // The last byte is the most significant, so the id is printed from index 7 down to 0.
  std::string text;
  for (int i = 7; i >= 0; --i) text += fmt::format("{:02X}", id[i]);
  return text;
}

// The view points into the line, which must outlive it and hold at least two bytes; callers check
// the size first.
std::string_view algorithm_of(const Bytes& line) { return {reinterpret_cast<const char*>(line.data()), 2}; }

}  // namespace

support::Expected<MinisignPublicKey, std::string> decode_minisign_public_key(std::string_view key_file_base64) {
  auto file = decode_base64(trim_line_ends(key_file_base64));
  if (!file) return tl::unexpected(std::string("the public key is not valid base64"));
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return tl::unexpected(std::string("the public key is not a minisign public key file"));
  }
  auto line = decode_base64(lines[1]);
  // The exact size makes the fixed offsets of the copies below stay within the line.
  if (!line || line->size() != kKeyLineBytes) return tl::unexpected(std::string("the public key line does not decode"));
  // A key is always marked "Ed"; the "ED" of pre-hashed signatures appears only in signature
  // lines.
  if (algorithm_of(*line) != kLegacyAlgorithm) {
    return tl::unexpected(std::string("the public key is not an Ed25519 minisign key"));
  }
  MinisignPublicKey key;
  std::copy_n(line->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(line->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

support::Expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                     std::string_view signature_file_base64, std::string_view bytes) {
  if (!sodium_ready()) return tl::unexpected(std::string("the signature library did not start"));
  auto file = decode_base64(trim_line_ends(signature_file_base64));
  if (!file) return tl::unexpected(std::string("the signature is not valid base64"));
  const auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return tl::unexpected(std::string("the signature is not a minisign signature file"));
  }
  auto signature = decode_base64(lines[1]);
  auto global_signature = decode_base64(lines[3]);
  // Checked before anything reads at an offset, since the id and signature are taken from fixed
  // positions.
  if (!signature || signature->size() != kSignatureLineBytes || !global_signature ||
      global_signature->size() != crypto_sign_BYTES) {
    return tl::unexpected(std::string("the signature lines do not decode"));
  }
  const std::string_view algorithm = algorithm_of(*signature);
  if (algorithm != kLegacyAlgorithm && algorithm != kPrehashedAlgorithm) {
    return tl::unexpected("the signature algorithm " + debug_quoted(algorithm) + " is not supported");
  }
  // Comparing ids first lets the error name both keys instead of reporting a plain mismatch.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2)) {
    return tl::unexpected(fmt::format("the signature was made with the key {}, not with the trusted key {}",
                                      key_id_text(signature->data() + 2), key_id_text(key.key_id.data())));
  }
  const std::uint8_t* signature_bytes = signature->data() + 10;
  const auto* message = reinterpret_cast<const unsigned char*>(bytes.data());
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::size_t message_length = bytes.size();
  // The signature then covers the 64-byte digest instead of the data, so message and length are
  // both switched to it; the digest buffer must live until the check below.
  if (algorithm == kPrehashedAlgorithm) {
    crypto_generichash(digest.data(), digest.size(), message, bytes.size(), nullptr, 0);
    message = digest.data();
    message_length = digest.size();
  }
  if (crypto_sign_verify_detached(signature_bytes, message, message_length, key.key.data()) != 0) {
    return tl::unexpected(std::string("the signature does not match the data"));
  }
  // The trusted comment is covered by the global signature, together with the signature itself.
  Bytes global_message(signature_bytes, signature_bytes + crypto_sign_BYTES);
  // Only the text after the prefix is signed. The prefix was checked above, so substr cannot go
  // out of range.
  const std::string_view comment = std::string_view(lines[2]).substr(kTrustedPrefix.size());
  global_message.insert(global_message.end(), comment.begin(), comment.end());
  // The signed message is the 64 signature bytes followed by that text, which ties the comment to
  // this one signature: a comment of 10 characters makes 74 bytes.
  if (crypto_sign_verify_detached(global_signature->data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0) {
    return tl::unexpected(std::string("the trusted comment does not match its signature"));
  }
  return {};
}

}  // namespace tessellar::support
