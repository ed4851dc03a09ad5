#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tessellar::support {

// The key line of a minisign public key file: an Ed25519 key with its eight-byte id.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Decodes the standard base64 text of a whole minisign public key file (untrusted comment line,
// key line). The error text says what does not decode.
support::Expected<MinisignPublicKey, std::string> decode_minisign_public_key(std::string_view key_file_base64);

// Checks the standard base64 text of a whole minisign signature file (untrusted comment,
// signature, trusted comment, global signature) over `bytes`: the pre-hashed algorithm (the
// signature covers the BLAKE2b-512 digest) or the legacy one (it covers the bytes), made by
// `key`, and the global signature over the signature and the trusted comment. The error text
// says what does not decode or verify.
support::Expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                     std::string_view signature_file_base64, std::string_view bytes);

}  // namespace tessellar::support
