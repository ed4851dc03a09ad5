#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessellar::testing {

// A key pair made by Debian's `minisign` (unencrypted secret key) in a folder of the test.
struct MinisignKeys {
  std::filesystem::path public_key_file;
  std::filesystem::path secret_key_file;
  // The standard base64 text of the whole public key file, as the updater takes it.
  std::string public_key_base64;
};

// Fails the test (and answers an empty pair) when `minisign` cannot make the keys.
MinisignKeys make_minisign_keys(const std::filesystem::path& folder);

enum class MinisignAlgorithm { Prehashed, Legacy };

// The standard base64 text of the signature file `minisign` writes for `file`.
std::string minisign_signature(const MinisignKeys& keys, const std::filesystem::path& file,
                               MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed,
                               const std::string& trusted_comment = "timestamp:0\tfile:update");

std::string base64_text(std::string_view bytes);
std::string base64_decoded(std::string_view text);

}  // namespace tessellar::testing
