#pragma once

// The strict JSON parser, which also remembers where each value sits in its text, so that a
// later decoding fault can name a line and column. Offsets are byte offsets into the text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/expected.hpp"
#include "support/json_text.hpp"

namespace tessellar::support {

// A key met again in the same object, when repeats are kept for the reader to judge; the
// value of its first occurrence is the one in the tree.
struct RepeatedKey {
  std::string key;
  std::size_t offset = 0;          // just past the repeated key
  std::size_t members_before = 0;  // distinct members read before it
  Json value;                      // the value given with the repeat
};

struct SourceSpan {
  std::size_t start = 0;                   // first byte of the value
  std::size_t end = 0;                     // just past its last byte
  std::vector<SourceSpan> children;        // array elements or object member values, in order
  std::vector<RepeatedKey> repeated_keys;  // objects only, in the order met
};

struct ParsedJson {
  Json value;
  SourceSpan span;
};

// A fault at a byte offset of the text; see position_suffix for how it is shown.
struct JsonTextError {
  std::string message;
  std::size_t offset = 0;
};

// What the parser does with a key repeated in one object: refuse it ("duplicate field `{}`"),
// or keep the first value and list the repeat in the object's span, for a record reader that
// refuses only the keys it declares.
enum class RepeatedKeys { Refuse, Record };

// Strict parse of exactly one JSON value surrounded by nothing but JSON white space. Integers
// that fit are kept as unsigned (non-negative) or signed (negative) integers, everything else
// as a double.
support::Expected<ParsedJson, JsonTextError> parse_json_with_spans(std::string_view text,
                                                                   RepeatedKeys repeated = RepeatedKeys::Refuse);

}  // namespace tessellar::support
