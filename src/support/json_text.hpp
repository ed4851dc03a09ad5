#pragma once

// JSON text in and out. The values themselves need <nlohmann/json.hpp> where they are built or
// read; this header only names them.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/expected.hpp"

namespace tessellar::support {

using Json = nlohmann::ordered_json;

// " at line {} column {}" for an offset: the line counts line feeds before it (from 1) and the
// column counts the bytes between the line's start and the offset.
std::string position_suffix(std::string_view text, std::size_t offset);

// The strict parse of parse_json_with_spans (json_spans.hpp), with the position appended to
// the message.
support::Expected<Json, std::string> parse_json(std::string_view text);

// Two-space indentation, UTF-8 written as is; invalid UTF-8 becomes U+FFFD instead of throwing.
std::string dump_pretty(const Json& value);
std::string dump_compact(const Json& value);

// A text as a JSON string, written as dump_compact writes it but without building a value
// (invalid UTF-8 becomes U+FFFD through the dump).
std::string json_quoted(std::string_view text);
void append_json_quoted(std::string& out, std::string_view text);

}  // namespace tessellar::support
