#pragma once

// What a header needs to declare the JSON codec of its records without the JSON library's full
// header. The header declares the codec:
//
//   namespace tessellar::support {
//   template <>
//   struct JsonCodec<Payload> : OutOfLineCodec<Payload> {};
//   extern template struct OutOfLineCodec<Payload>;
//   }
//
// and the one .cpp file that owns the record declares its fields (a JsonRecord or JsonEnum, see
// json_record.hpp), then defines the codec:
//
//   namespace tessellar::support {
//   template struct OutOfLineCodec<Payload>;
//   }

#include <cstddef>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "support/json_text.hpp"

namespace tessellar::support {

// A decoding fault; `offset` is set when the value came from text (see position_suffix).
struct DecodeError {
  std::string message;
  std::optional<std::size_t> offset;
};

template <class T>
using Decoded = tl::expected<T, DecodeError>;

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
