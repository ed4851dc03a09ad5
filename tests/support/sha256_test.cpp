#include "support/sha256.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::support {
namespace {

struct DigestCase {
  std::string bytes;
  const char* digest;
};

const std::vector<DigestCase>& digest_cases() {
  static const std::vector<DigestCase> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one read, so the chunks are chained.
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return cases;
}

TEST(Sha256File, DigestsTheWholeFile) {
  const auto dir = testing::make_temp_dir("sha");
  for (const auto& c : digest_cases()) {
    testing::write_file(dir / "file", c.bytes);
    const auto digest = sha256_file_hex(dir / "file");
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, c.digest) << c.bytes.size();
  }
  const auto missing = sha256_file_hex(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(Sha256Text, DigestsTheBytesAsGiven) {
  for (const auto& c : digest_cases()) {
    const auto digest = sha256_hex(c.bytes);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, c.digest) << c.bytes.size();
  }
}

}  // namespace
}  // namespace tessellar::support
