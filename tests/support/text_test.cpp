#include "support/text.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tessellar::support {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubsequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain é 😀", "plain é 😀"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},  // truncated two-byte sequence
      {"\xE2\x82"
       "x",
       r + "x"},                            // truncated three-byte sequence is one fault
      {"\xF0\x9F\x98", r},                  // truncated four-byte sequence
      {"\xC0\xAF", r + r},                  // overlong lead byte, then a lone continuation
      {"\xED\xA0\x80", r + r + r},          // surrogate: the lead cannot take A0
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\x80\x80", r + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(lossy_utf8(input), expected) << input;
    EXPECT_EQ(is_valid_utf8(input), input == expected) << input;
  }
}

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a b \t\n", "a b"},
      {"\u3000\u00a0name\u2029\u0085", "name"},
      {"\u200bzero-width\u200b", "\u200bzero-width\u200b"},  // not white space
      {" \xFF ", "\xFF"},
      {"\u3000", ""},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(trim_unicode(input), expected) << input;
  EXPECT_EQ(trim_unicode_start("\u00a0 a "), "a ");
  EXPECT_EQ(trim_unicode_end(" a \u00a0"), " a");
}

TEST(SplitUnicodeWhiteSpace, GivesThePiecesBetweenRunsOfWhiteSpace) {
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
      {"  a  b\tc\n", {"a", "b", "c"}},
      {"x\u3000y\u00a0z", {"x", "y", "z"}},
      {"\u200bjoined\u200b", {"\u200bjoined\u200b"}},  // zero-width space is not white space
      {"bad\xFF byte", {"bad\xFF", "byte"}},
      {" \u2029 ", {}},
      {"", {}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(split_unicode_white_space(input), expected) << input;
}

TEST(AsciiCase, ComparesAndLowersAsciiLettersOnly) {
  EXPECT_TRUE(equals_ignore_ascii_case("Macintosh HD", "macintosh hd"));
  EXPECT_FALSE(equals_ignore_ascii_case("É", "é"));
  EXPECT_FALSE(equals_ignore_ascii_case("abc", "abcd"));
  EXPECT_EQ(to_ascii_lower("Generated-By: TESSELLAR É"), "generated-by: tessellar É");
}

TEST(PathText, DecodesNativeBytesLossily) {
  EXPECT_EQ(path_text(std::filesystem::path("/tmp/a\xFFz")), "/tmp/a\xEF\xBF\xBDz");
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
