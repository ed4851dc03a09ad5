#pragma once

// What a header needs to declare the JSON codec of a record whose codec is defined in a .cpp:
// the codec template, the decoding node and fault, and the JSON value type, without the JSON
// library itself.

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

namespace tessellar::support {
template <class T>
struct JsonCodec;
class JsonNode;
struct DecodeError;
}  // namespace tessellar::support
