/*
 * Pins the JSON reader and the two dumpers to exact results. Texts go through parse_json, which
 * answers with a value or with an error string that ends in a line and column. Accepted values are
 * then checked by number kind, by their compact dump and through the spans of
 * parse_json_with_spans, whose offsets index the original text. The dump tests build values
 * directly and compare whole strings, so a change in spacing, escaping or the handling of bad
 * bytes fails them.
 */
#include "support/json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/json_spans.hpp"

namespace tessellar::support {
namespace {

// A text the reader must refuse, with the complete message expected, position included.
struct SyntaxCase {
  std::string text;
  std::string error;
};

TEST(ParseJson, RefusesFaultyTextWithReaderTextAndPosition) {
  const std::vector<SyntaxCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\n  \"a\": 1\n}\n#", "trailing characters at line 4 column 1"},
      {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {R"({"x":{"b":1,"c":[{"d":1,"d" :2}]}})", "duplicate field `d` at line 1 column 28"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\q")", "invalid escape at line 1 column 3"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(ParseJson, TellsIntegerKindsAndFloatsApart) {
  struct NumberCase {
    std::string text;
    Json::value_t type;
  };
  // Integers keep their kind up to the 64-bit limits and become floats one step beyond: 2^64-1 is
  // unsigned, 2^64 a float, -2^63 an integer, one less a float. "-0" is a float because an integer
  // would lose the sign. 1e-400 is accepted although too small for a double, unlike 1e400, which
  // is refused.
  const std::vector<NumberCase> cases = {
      {"5", Json::value_t::number_unsigned},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"18446744073709551616", Json::value_t::number_float},
      {"-5", Json::value_t::number_integer},
      {"-9223372036854775808", Json::value_t::number_integer},
      {"-9223372036854775809", Json::value_t::number_float},
      {"-0", Json::value_t::number_float},
      {"1.0", Json::value_t::number_float},
      {"2e3", Json::value_t::number_float},
      {"1e-400", Json::value_t::number_float},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.text);
    // The message reads error() only when the assertion fails; gtest does not evaluate it
    // otherwise.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->type(), c.type) << c.text;
  }
  EXPECT_EQ(parse_json("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  // 0.25 has an exact binary form, so exact equality is fair here.
  EXPECT_EQ(parse_json("2.5e-1")->get<double>(), 0.25);
}

TEST(ParseJson, KeepsKeyOrderAndDecodesEscapes) {
  const auto parsed = parse_json(R"( {"z": 1, "a": ["\u00e9\ud83d\ude00\n\/", true, null]} )");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(dump_compact(*parsed), "{\"z\":1,\"a\":[\"é😀\\n/\",true,null]}");
}

TEST(ParseJson, RecordsWhereEachValueSits) {
  const std::string text = "{\"a\": [1, \"xy\"]}";
  const auto parsed = parse_json_with_spans(text);
  ASSERT_TRUE(parsed.has_value());
  // Child 0 is the value of "a", not the key. Offsets are zero-based bytes with an exclusive end:
  // the array spans 6 to 15 and "xy", quotes included, 10 to 14.
  const auto& array = parsed->span.children.at(0);
  EXPECT_EQ(text.substr(array.start, array.end - array.start), "[1, \"xy\"]");
  EXPECT_EQ(text.substr(array.children.at(1).start, array.children.at(1).end - array.children.at(1).start), "\"xy\"");
}

TEST(DumpJson, PrettyUsesTwoSpacesAndNeitherFormThrowsOnBadUtf8) {
  // The lone byte \xff must come out as U+FFFD, the bytes EF BF BD, and the empty object must stay
  // on one line.
  const Json value = {{"b", 1}, {"a", Json::array({"é", "\xff"})}, {"e", Json::object()}};
  EXPECT_EQ(dump_pretty(value), "{\n  \"b\": 1,\n  \"a\": [\n    \"é\",\n    \"\xEF\xBF\xBD\"\n  ],\n  \"e\": {}\n}");
  EXPECT_EQ(dump_compact(value), "{\"b\":1,\"a\":[\"é\",\"\xEF\xBF\xBD\"],\"e\":{}}");
}

TEST(DumpJson, AQuotedTextIsWhatTheValueWouldDumpTo) {
  // json_quoted takes the text without a Json value around it, so it has to agree with the dumper
  // on escapes and also on how many replacement characters a cut or overlong sequence yields.
  for (const std::string text : {"[2026-01-01][app][INFO] line 7", "", "say \"hi\"\\", "tab\tnew\nline\x01", "é 中",
                                 "bad \xff", "\b\f\r\x1f\x7f", "emoji \xF0\x9F\x98\x80", "surrogate \xED\xA0\x80",
                                 "overlong \xC0\xAF", "cut \xE4\xB8", "C1 \xC2\x85 and U+2028 \xE2\x80\xA8"}) {
    EXPECT_EQ(json_quoted(text), dump_compact(Json(text))) << text;
  }
}

}  // namespace
}  // namespace tessellar::support
