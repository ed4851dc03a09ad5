#include "support/text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessellar::support {
namespace {

TEST(TrimWhitespace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"  a b  ", "a b"},
      {"\t\r\n x \n", "x"},
      {"\u3000\u00a0标题\u2003", "标题"},
      {"\u200b x", "\u200b x"},  // zero-width space is not white space
      {"   ", ""},
      {"", ""},
      {"\xff ", "\xff"},  // invalid bytes are kept, not trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(trim_whitespace(c.input), c.expected) << c.input;
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain 中文", "plain 中文"},
      {"a\xff" "b", "a\ufffd" "b"},
      {"\xe4\xb8", "\ufffd"},                 // truncated sequence: one replacement
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},  // surrogate code point
      {"\xc0\xaf", "\ufffd\ufffd"},           // overlong form
      {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.input), c.expected) << c.input;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
  }
}

TEST(DebugText, QuotesAndEscapes) {
  EXPECT_EQ(debug_quoted("Da\"rk\\\n"), R"("Da\"rk\\\n")");
  EXPECT_EQ(debug_quoted("\x01"), R"("\u{1}")");
  const std::vector<std::string> texts = {"/a b.vqt", "c"};
  EXPECT_EQ(debug_list(texts), R"(["/a b.vqt", "c"])");
  EXPECT_EQ(debug_list({}), "[]");
}

}  // namespace
}  // namespace tessellar::support
