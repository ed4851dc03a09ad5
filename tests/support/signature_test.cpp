#include "support/signature.hpp"

#include <functional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "support_lib/files.hpp"
#include "support_lib/minisign_keys.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::support {
namespace {

using testing::base64_decoded;
using testing::base64_text;
using testing::MinisignAlgorithm;

constexpr std::string_view kData = "the archive's bytes\n";

std::vector<std::string> file_lines(std::string_view base64) {
  std::vector<std::string> lines;
  std::istringstream in(base64_decoded(base64));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string file_base64(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return base64_text(text);
}

// The signature file with one decoded line changed.
std::string with_line(std::string_view signature, std::size_t index, const std::function<void(std::string&)>& change) {
  auto lines = file_lines(signature);
  change(lines.at(index));
  return file_base64(lines);
}

// The signature line with its bytes [offset, offset + replacement) replaced.
std::function<void(std::string&)> patch_signature_line(std::size_t offset, std::string_view replacement) {
  return [offset, replacement = std::string(replacement)](std::string& line) {
    std::string bytes = base64_decoded(line);
    bytes.replace(offset, replacement.size(), replacement);
    line = base64_text(bytes);
  };
}

class MinisignSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::make_temp_dir("minisign");
    trusted_ = testing::make_minisign_keys(folder_ / "trusted");
    other_ = testing::make_minisign_keys(folder_ / "other");
    data_file_ = folder_ / "archive.tar.gz";
    testing::write_file(data_file_, kData);
    auto key = decode_minisign_public_key(trusted_.public_key_base64);
    ASSERT_TRUE(key) << key.error();
    key_ = *key;
  }

  std::string sign(const testing::MinisignKeys& keys, MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed) {
    return testing::minisign_signature(keys, data_file_, algorithm);
  }
  std::string key_id_of(const testing::MinisignKeys& keys) {
    return base64_decoded(file_lines(keys.public_key_base64).at(1)).substr(2, 8);
  }

  std::filesystem::path folder_;
  std::filesystem::path data_file_;
  testing::MinisignKeys trusted_, other_;
  MinisignPublicKey key_;
};

TEST_F(MinisignSignature, AcceptsBothAlgorithmsOfTheTrustedKey) {
  for (auto algorithm : {MinisignAlgorithm::Prehashed, MinisignAlgorithm::Legacy}) {
    auto verified = verify_minisign(key_, sign(trusted_, algorithm), kData);
    EXPECT_TRUE(verified) << verified.error();
  }
}

TEST_F(MinisignSignature, RefusesWhatDoesNotDecodeOrVerify) {
  const std::string good = sign(trusted_);
  const std::string legacy = sign(trusted_, MinisignAlgorithm::Legacy);
  const std::string by_other_key = sign(other_);
  auto three_lines = file_lines(good);
  three_lines.pop_back();
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"another key", by_other_key, std::string(kData), ""},
      {"another key under the trusted key id", with_line(by_other_key, 1, patch_signature_line(2, key_id_of(trusted_))),
       std::string(kData), "the signature does not match the data"},
      {"a changed byte", good, "The archive's bytes\n", "the signature does not match the data"},
      {"a changed byte, legacy", legacy, "the archive's bytes!", "the signature does not match the data"},
      {"a changed trusted comment", with_line(good, 2, [](std::string& l) { l += "x"; }), std::string(kData),
       "the trusted comment does not match its signature"},
      {"the legacy algorithm over a pre-hashed signature", with_line(good, 1, patch_signature_line(0, "Ed")),
       std::string(kData), "the signature does not match the data"},
      {"an unknown algorithm", with_line(good, 1, patch_signature_line(0, "Xy")), std::string(kData),
       "the signature algorithm \"Xy\" is not supported"},
      {"a signature that is not base64", "not base64!", std::string(kData), "the signature is not valid base64"},
      {"a signature line that is not base64", with_line(good, 1, [](std::string& l) { l = "%%%"; }), std::string(kData),
       "the signature lines do not decode"},
      {"a missing global signature", file_base64(three_lines), std::string(kData),
       "the signature is not a minisign signature file"},
      {"the public key in place of a signature", trusted_.public_key_base64, std::string(kData),
       "the signature is not a minisign signature file"},
  };
  for (const auto& c : cases) {
    auto verified = verify_minisign(key_, c.signature, c.data);
    ASSERT_FALSE(verified) << c.name;
    if (!c.expected.empty()) {
      EXPECT_EQ(verified.error(), c.expected) << c.name;
    }
  }
  // The other key's id is named, so the refusal shows which key signed.
  auto refused = verify_minisign(key_, by_other_key, kData);
  EXPECT_TRUE(refused.error().starts_with("the signature was made with the key ")) << refused.error();
  EXPECT_NE(refused.error().find(file_lines(other_.public_key_base64)[0].substr(39)), std::string::npos)
      << refused.error();
}

TEST_F(MinisignSignature, PublicKeysThatDoNotDecodeAreRefused) {
  const std::string key_line = file_lines(trusted_.public_key_base64).at(1);
  struct Case {
    std::string key_file_base64;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {"@@@", "the public key is not valid base64"},
           {base64_text(key_line + "\n"), "the public key is not a minisign public key file"},
           {file_base64({"untrusted comment: k", key_line.substr(4)}), "the public key line does not decode"},
           {file_base64({"untrusted comment: k", base64_text("ED" + base64_decoded(key_line).substr(2))}),
            "the public key is not an Ed25519 minisign key"},
       }) {
    auto key = decode_minisign_public_key(c.key_file_base64);
    ASSERT_FALSE(key) << c.key_file_base64;
    EXPECT_EQ(key.error(), c.expected);
  }
}

}  // namespace
}  // namespace tessellar::support
