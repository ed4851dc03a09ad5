#pragma once

// What a header needs to declare the JSON codec of its records without the JSON library's full
// header. The header declares the codec, at global scope:
//
//   TESSELLAR_JSON_CODEC(tessellar::changing::Payload);
//
// and the one .cpp file that owns the record declares its fields (TESSELLAR_JSON_RECORD, see
// json_record.hpp), which also compiles the codec there.

#include <cstddef>
#include <optional>
#include <string>

#include "support/expected.hpp"
#include "support/json_text.hpp"

namespace tessellar::support {

// A decoding fault; `offset` is set when the value came from text (see position_suffix).
struct DecodeError {
  std::string message;
  std::optional<std::size_t> offset;
};

template <class T>
using Decoded = support::Expected<T, DecodeError>;

class JsonNode;
class JsonShapes;
class JsonWriter;

// The codec of one C++ type: `static Json encode(const T&)`,
// `static Decoded<T> decode(const JsonNode&)` and, where it writes text directly,
// `static void write(JsonWriter&, const T&)` giving the same value as `encode`. A codec of its
// own that a command's arguments or answer use also says `static Json shape(JsonShapes&)` (see
// json_shape in json_record.hpp).
template <class T>
struct JsonCodec;

template <class T>
struct JsonRecord;

template <class T>
struct JsonEnum;

// The codec of a record or enumeration whose declaration only its own .cpp file sees.
template <class T>
struct OutOfLineCodec {
  static Json encode(const T& value);
  static void write(JsonWriter& out, const T& value);
  static Decoded<T> decode(const JsonNode& node);
  static Json shape(JsonShapes& shapes);
};

}  // namespace tessellar::support

// The codec of the record or enumeration `Type` is compiled in the .cpp file that declares it.
#define TESSELLAR_JSON_CODEC(Type)                                                          \
  template <>                                                                               \
  struct tessellar::support::JsonCodec<Type> : tessellar::support::OutOfLineCodec<Type> {}; \
  extern template struct tessellar::support::OutOfLineCodec<Type>
