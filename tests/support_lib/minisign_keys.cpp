/*
 * Drives the minisign program to make keys and signatures, and hands out the public key file and
 * the signature file as base64 text. Keys are made first, since signing reads the secret key file.
 * A failed run is reported to gtest without ending the test, and the caller gets an empty value.
 */
#include "support_lib/minisign_keys.hpp"

#include <sodium.h>

#include <vector>

#include <gtest/gtest.h>

#include "support/captured_run.hpp"
#include "support_lib/files.hpp"

namespace tessellar::testing {
namespace {

bool run_minisign(const std::vector<std::string>& args) {
  auto run = support::run_captured("minisign", args);
  if (!run || run->exit_status != 0) {
    ADD_FAILURE() << "minisign failed: " << (run ? run->standard_error : run.error().detail);
    return false;
  }
  return true;
}

}  // namespace

MinisignKeys make_minisign_keys(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  MinisignKeys keys{folder / "update.pub", folder / "update.key", ""};
  // -W leaves the secret key without a password, so nothing waits for a prompt; -f overwrites an
  // earlier pair in the folder.
  if (!run_minisign({"-G", "-f", "-W", "-p", keys.public_key_file.string(), "-s", keys.secret_key_file.string()})) {
    return {};
  }
  keys.public_key_base64 = base64_text(read_file(keys.public_key_file));
  return keys;
}

std::string minisign_signature(const MinisignKeys& keys, const std::filesystem::path& file, MinisignAlgorithm algorithm,
                               const std::string& trusted_comment) {
  const auto signature_file = std::filesystem::path(file.string() + ".minisig");
  std::vector<std::string> args = {"-S",           "-s", keys.secret_key_file.string(), "-m",
                                   file.string(),  "-x", signature_file.string(),       "-t",
                                   trusted_comment};
  // Goes in right after -S, giving "-S -l -s ..."; a place further on could part an option from
  // its value.
  if (algorithm == MinisignAlgorithm::Legacy) args.insert(args.begin() + 1, "-l");
  if (!run_minisign(args)) return {};
  return base64_text(read_file(signature_file));
}

std::string base64_text(std::string_view bytes) {
  // The length counts a terminating zero: 3 bytes need 4 characters and the zero, so 5, and
  // pop_back leaves 4.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating zero
  return text;
}

std::string base64_decoded(std::string_view text) {
  // Base64 text is never shorter than the bytes it encodes, so this is room enough; "Zm9v" fills 3
  // of 4 bytes and the resize drops the last.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), "\n",
                    &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  bytes.resize(length);
  return bytes;
}

}  // namespace tessellar::testing
