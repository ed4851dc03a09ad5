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

TEST(Characters, SplitsScalarValuesAndKeepsTheBytesOfAFaultAsOneReplacement) {
  const auto split = characters("a\u00e9\xFF\U0001F600");
  ASSERT_EQ(split.size(), 4u);
  EXPECT_EQ(split[1].code_point, U'\u00e9');
  EXPECT_EQ(split[1].bytes, "\u00e9");
  EXPECT_EQ(split[2].code_point, U'\uFFFD');
  EXPECT_EQ(split[2].bytes, "\xFF");
  EXPECT_EQ(split[3].code_point, U'\U0001F600');
}

TEST(Characters, AlphanumericMeansUnicodeLettersAndNumbers) {
  for (const char32_t c : {U'a', U'Z', U'7', U'\u00fc', U'\u5730', U'\u00bd', U'\u0663', U'\u2167'}) {
    EXPECT_TRUE(is_unicode_alphanumeric(c)) << static_cast<std::uint32_t>(c);
  }
  for (const char32_t c : {U'_', U'-', U' ', U'!', U'\u2116', U'\u3000', U'\U0001F600'}) {
    EXPECT_FALSE(is_unicode_alphanumeric(c)) << static_cast<std::uint32_t>(c);
  }
}

TEST(LineEnds, CrLfPairsAndLoneCrsBecomeLf) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb\rc\n", "a\nb\nc\n"}, {"\r\r\n", "\n\n"}, {"\n\r", "\n\n"}, {"", ""}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_line_ends(text), expected);
}

TEST(AsciiCase, ComparesAndLowersAsciiLettersOnly) {
  EXPECT_TRUE(equals_ignore_ascii_case("Macintosh HD", "macintosh hd"));
  EXPECT_FALSE(equals_ignore_ascii_case("É", "é"));
  EXPECT_FALSE(equals_ignore_ascii_case("abc", "abcd"));
  EXPECT_EQ(to_ascii_lower("Generated-By: TESSELLAR É"), "generated-by: tessellar É");
}

TEST(UnicodeCase, LowersEveryCaseAndKeepsInvalidBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"Data", "data"},
      {"ÉTÉ À Ωμέγα", "été à ωμέγα"},
      {"ДИСК", "диск"},
      {"a\xFF"
       "B",
       "a\xFF"
       "b"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(to_unicode_lower(input), expected) << input;
}

TEST(Utf8Prefix, CutsBetweenCharacters) {
  const std::string text = "ab\xC3\xA9\xE4\xB8\xAD";  // a, b, é (2 bytes), 中 (3 bytes)
  const std::pair<std::size_t, std::string_view> cases[] = {{0, ""},           {2, "ab"}, {3, "ab"},  {4, "ab\xC3\xA9"},
                                                            {6, "ab\xC3\xA9"}, {7, text}, {100, text}};
  for (const auto& [max, prefix] : cases) EXPECT_EQ(utf8_prefix(text, max), prefix) << max;
  // Bytes that are no character are cut where the limit falls.
  EXPECT_EQ(utf8_prefix("\x80\x80\x80\x80\x80\x80", 5), "\x80\x80\x80\x80\x80");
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
  const std::vector<std::string> three = {"a", "b", "c"};
  EXPECT_EQ(debug_list_head(three, 3), R"(["a", "b", "c"])");
  EXPECT_EQ(debug_list_head(three, 2), R"(["a", "b", … 1 more])");
  EXPECT_EQ(debug_list_head(three, 0), "[… 3 more]");
  EXPECT_EQ(debug_optional(std::string("a@b")), R"(Some("a@b"))");
  EXPECT_EQ(debug_optional(std::nullopt), "None");
}

TEST(EscapeControlCharacters, LeavesNoCharacterThatBreaksALine) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"one\r\ntwo", R"(one\r\ntwo)"},
      {"tab\there\x1b[31m\x7f", R"(tab\there\u{1b}[31m\u{7f})"},
      {std::string_view("nul\0!", 5), R"(nul\0!)"},
      {"next\u0085line\u2028sep\u2029par", R"(next\u{85}line\u{2028}sep\u{2029}par)"},
      {"quotes \" and \\ stay, é and 中 too", "quotes \" and \\ stay, é and 中 too"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_control_characters(text), escaped) << text;
}

}  // namespace
}  // namespace tessellar::support
