#include "support/json_record.hpp"

#include <gtest/gtest.h>

namespace tessellar::support {
namespace {

enum class Colour { Red, DarkBlue };

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Sample {
  std::string name;
  std::uint32_t count = 7;
  std::optional<std::string> note;
  std::vector<Point> points;
  std::map<std::string, std::int64_t> sizes;
  Colour colour = Colour::Red;
  double ratio = 0;
  std::optional<Point> corner;
  bool operator==(const Sample&) const = default;
};

struct Tagged {
  std::string name;
  std::uint32_t weight = 1;
};

// A record of another type under the name "Point".
struct Position {
  std::int32_t x = 0;
};

Colour dark_blue() { return Colour::DarkBlue; }

}  // namespace

template <>
struct JsonEnum<Colour> {
  static constexpr std::string_view name = "Colour";
  static constexpr std::array values{std::pair{Colour::Red, std::string_view("red")},
                                     std::pair{Colour::DarkBlue, std::string_view("dark_blue")}};
};

template <>
struct JsonRecord<Point> {
  static constexpr std::string_view name = "Point";
  static constexpr bool accepts_array = true;
  static constexpr auto fields = std::tuple{field("x", &Point::x), field("y", &Point::y)};
};

template <>
struct JsonRecord<Tagged> {
  static constexpr std::string_view name = "Tagged";
  static constexpr bool accepts_array = true;
  static constexpr auto fields =
      std::tuple{field("name", &Tagged::name), field("weight", &Tagged::weight).or_default()};
};

template <>
struct JsonRecord<Position> {
  static constexpr std::string_view name = "Point";
  static constexpr auto fields = std::tuple{field("x", &Position::x)};
};

template <>
struct JsonRecord<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::tuple{
      field("name", &Sample::name),
      field("count", &Sample::count).or_default(),
      field("note", &Sample::note),
      field("points", &Sample::points).or_default(),
      field("sizes", &Sample::sizes).or_default(),
      field("colour", &Sample::colour).or_else(dark_blue),
      field("ratio", &Sample::ratio).or_default(),
      field("corner", &Sample::corner).skip_if_empty(),
  };
};

namespace {

struct DecodeCase {
  std::string text;
  std::string error;
};

// Each document is read straight from text, so its error carries the position.
void expect_refusals(const std::vector<DecodeCase>& cases) {
  for (const auto& c : cases) {
    const auto from_text = read_json<Sample>(c.text);
    ASSERT_FALSE(from_text.has_value()) << c.text;
    EXPECT_EQ(from_text.error(), c.error) << c.text;
  }
}

TEST(JsonRecord, RefusesMistypedValuesWithReaderTexts) {
  const std::vector<DecodeCase> cases = {
      {"[]", "invalid type: sequence, expected struct Sample"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
      {"null", "invalid type: null, expected struct Sample"},
      {"{}", "missing field `name`"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","count":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"name":"a","count":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"name":"a","count":1e21})", "invalid type: floating point `1000000000000000000000.0`, expected u32"},
      {R"({"name":"a","count":1e-7})", "invalid type: floating point `0.0000001`, expected u32"},
      {R"({"name":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"a","count":"3"})", "invalid type: string \"3\", expected u32"},
      {R"({"name":"a","count":"a\"b\n"})", "invalid type: string \"a\\\"b\\n\", expected u32"},
      {R"({"name":"a","count":null})", "invalid type: null, expected u32"},
      {R"({"name":"a","count":true})", "invalid type: boolean `true`, expected u32"},
      {R"({"name":"a","points":[{"x":2147483648,"y":0}]})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"name":"a","points":[{"x":-2147483649,"y":0}]})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"name":"a","points":[{"x":1}]})", "missing field `y`"},
      {R"({"name":"a","points":[[1]]})", "invalid length 1, expected struct Point with 2 elements"},
      {R"({"name":"a","points":[[1,2,3]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"name":"a","points":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"a","points":[5]})", "invalid type: integer `5`, expected struct Point"},
      {R"({"name":"a","colour":"green"})", "unknown variant `green`, expected `red` or `dark_blue`"},
      {R"({"name":"a","colour":1})", "invalid type: integer `1`, expected enum Colour"},
      {R"({"name":"a","sizes":[]})", "invalid type: sequence, expected a map"},
      {R"({"name":"a","sizes":{"k":true}})", "invalid type: boolean `true`, expected i64"},
      {R"({"name":"a","sizes":{"k":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"a","ratio":"x"})", "invalid type: string \"x\", expected f64"},
  };
  for (const auto& c : cases) {
    const auto tree = parse_json(c.text);
    ASSERT_TRUE(tree.has_value()) << c.text;
    const auto decoded = from_json<Sample>(*tree);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

TEST(JsonRecord, ReadingTextAddsThePositionOfTheFault) {
  expect_refusals({
      {R"({"name":"a","count":"3"})", "invalid type: string \"3\", expected u32 at line 1 column 23"},
      {R"({"count":1})", "missing field `name` at line 1 column 11"},
      {"{\n  \"name\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 11"},
      {R"({"name":"a","points":[[1]]})", "invalid length 1, expected struct Point with 2 elements at line 1 column 25"},
      {R"({"name":"a","points":[[1,2,3]]})", "trailing characters at line 1 column 28"},
      {R"({"name":"a","points":{}})", "invalid type: map, expected a sequence at line 1 column 21"},
      {R"({"name":"a","colour":"green"})",
       "unknown variant `green`, expected `red` or `dark_blue` at line 1 column 28"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
      {"", "EOF while parsing a value at line 1 column 0"},
  });
}

TEST(JsonRecord, MissingKeysTakeTheirDeclaredFallbackAndUnknownKeysAreSkipped) {
  const auto decoded =
      read_json<Sample>(R"({"unknown":{"deep":[1,{"x":null}]},"name":"a","points":[[1,2],{"x":-3,"y":4,"z":0}]})");
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  Sample expected;
  expected.name = "a";
  expected.count = 0;  // the member type's value, not the record's initialiser
  expected.points = {{1, 2}, {-3, 4}};
  expected.colour = Colour::DarkBlue;
  EXPECT_EQ(*decoded, expected);
}

TEST(JsonRecord, ReadingTextRefusesOnlyARepeatOfADeclaredKeyWhereTheReaderMeetsIt) {
  for (const char* text :
       {R"({"name":"a","unknown":1,"unknown":{"x":1}})", R"({"name":"a","points":[{"x":1,"y":2,"w":0,"w":1}]})"}) {
    const auto decoded = read_json<Sample>(text);
    ASSERT_TRUE(decoded.has_value()) << text << ": " << decoded.error();
    EXPECT_EQ(decoded->name, "a") << text;
  }
  expect_refusals({
      {R"({"name":"a","points":[{"x":1,"y":2,"x":3}]})", "duplicate field `x` at line 1 column 38"},
      {R"({"name":"a","count":1,"name":"b"})", "duplicate field `name` at line 1 column 28"},
      // A fault before the repeat is the one reported.
      {R"({"count":"3","count":4,"name":"a"})", "invalid type: string \"3\", expected u32 at line 1 column 12"},
  });
}

TEST(JsonRecord, AKeyRepeatedInsideAMapKeepsItsLastValue) {
  const auto decoded = read_json<Sample>(R"({"name":"a","sizes":{"b":1,"a":2,"b":3,"b":4}})");
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->sizes, (std::map<std::string, std::int64_t>{{"a", 2}, {"b", 4}}));
  const auto mistyped = read_json<Sample>(R"({"name":"a","sizes":{"b":1,"b":"x"}})");
  ASSERT_FALSE(mistyped.has_value());
  EXPECT_EQ(mistyped.error(), R"(invalid type: string "x", expected i64)");
}

TEST(JsonRecord, ArrayFormTakesFieldsInOrderAndFallbacksForAShortArray) {
  const auto full = read_json<Tagged>(R"(["a", 5])");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->weight, 5u);
  const auto short_form = read_json<Tagged>(R"(["a"])");
  ASSERT_TRUE(short_form.has_value()) << short_form.error();
  EXPECT_EQ(short_form->weight, 0u);
  EXPECT_EQ(read_json<Tagged>("[]").error(),
            "invalid length 0, expected struct Tagged with 2 elements at line 1 column 2");
  EXPECT_EQ(read_json<Tagged>(R"([5])").error(), "invalid type: integer `5`, expected a string at line 1 column 2");
}

TEST(JsonRecord, KeysAreComparedExactly) {
  const auto decoded = read_json<Sample>(R"({"Name":"x","name":"a","COUNT":4})");
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->name, "a");
  EXPECT_EQ(decoded->count, 0u);
}

TEST(JsonRecord, NullAndAbsentOptionalsAreEmpty) {
  for (const char* text : {R"({"name":"a","note":null,"corner":null})", R"({"name":"a"})"}) {
    const auto decoded = read_json<Sample>(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_FALSE(decoded->note.has_value());
    EXPECT_FALSE(decoded->corner.has_value());
  }
}

TEST(JsonRecord, WritesDeclaredOrderNullsAndSkipsEmptyWhenDeclared) {
  Sample sample;
  sample.name = "n";
  sample.points = {{1, -2}};
  sample.sizes = {{"b", 2}, {"a", 1}};
  sample.colour = Colour::DarkBlue;
  sample.ratio = 0.5;
  EXPECT_EQ(dump_compact(to_json(sample)),
            R"({"name":"n","count":7,"note":null,"points":[{"x":1,"y":-2}],"sizes":{"a":1,"b":2},)"
            R"("colour":"dark_blue","ratio":0.5})");
  sample.corner = Point{3, 4};
  EXPECT_EQ(to_json(sample).at("corner"), Json({{"x", 3}, {"y", 4}}));
}

TEST(JsonRecord, WrittenRecordReadsBackEqual) {
  Sample sample;
  sample.name = "é \"quoted\"";
  sample.count = 4294967295u;
  sample.note = "n";
  sample.points = {{INT32_MIN, INT32_MAX}};
  sample.sizes = {{"k", INT64_MIN}};
  sample.ratio = 0.1;
  sample.corner = Point{0, 0};
  const auto back = read_json<Sample>(dump_pretty(to_json(sample)));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, sample);
}

TEST(JsonShape, DescribesEachFieldAndDefinesEveryNamedRecordOnce) {
  JsonShapes shapes;
  // A record is defined after the records it holds.
  EXPECT_EQ(json_shape<std::vector<Sample>>(shapes), Json::parse(R"({"array": {"record": "Sample"}})"));
  EXPECT_EQ(json_shape<Sample>(shapes), Json::parse(R"({"record": "Sample"})"));
  EXPECT_EQ(shapes.definitions(), Json::parse(R"({
    "Point": {"fields": [
      {"key": "x", "shape": "i32", "required": true},
      {"key": "y", "shape": "i32", "required": true}]},
    "Colour": {"values": ["red", "dark_blue"]},
    "Sample": {"fields": [
      {"key": "name", "shape": "string", "required": true},
      {"key": "count", "shape": "u32", "required": false},
      {"key": "note", "shape": {"optional": "string"}, "required": false},
      {"key": "points", "shape": {"array": {"record": "Point"}}, "required": false},
      {"key": "sizes", "shape": {"map": "i64"}, "required": false},
      {"key": "colour", "shape": {"enum": "Colour"}, "required": false},
      {"key": "ratio", "shape": "f64", "required": false},
      {"key": "corner", "shape": {"optional": {"record": "Point"}}, "required": false}]}
  })"));
  EXPECT_TRUE(shapes.clashes().empty());
}

TEST(JsonShape, KeepsTwoTypesOfOneNameAsAClash) {
  JsonShapes shapes;
  json_shape<Point>(shapes);
  json_shape<Position>(shapes);
  EXPECT_EQ(shapes.clashes(), std::vector<std::string>{"Point"});
  EXPECT_EQ(shapes.definitions().size(), 1U);
}

}  // namespace
}  // namespace tessellar::support
