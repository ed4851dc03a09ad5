#pragma once

// Compact JSON text written straight into one buffer, byte for byte as dump_compact would write
// the same value as a tree: big answers are encoded at memory speed, without a tree in between.
//
//   std::string text;
//   JsonWriter out(text);
//   out.begin_object();
//   out.key("name");
//   out.string("base");
//   out.end_object();  // text == R"({"name":"base"})"
//
// The writer places the commas itself; the caller only keeps keys and values in turn.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/json_text.hpp"

namespace tessellar::support {

class JsonWriter {
 public:
  // Appends one value to `out`, which the writer does not own.
  explicit JsonWriter(std::string& out) : out_(out), start_(out.size()) {}

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // A non-finite value is written as null, as dump_compact does.
  void floating(double value);
  // UTF-8 is copied as it is; invalid UTF-8 becomes U+FFFD as dump_compact makes it.
  void string(std::string_view text);
  // A value that is a tree already.
  void value(const Json& tree);

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

 private:
  // The comma before a value or key that follows another inside the same container.
  void separate();
  // Room for `bytes` more at the end of the text, so that a value is written without a regrowth.
  void make_room(std::size_t bytes);
  void quoted(std::string_view text);

  std::string& out_;
  std::size_t start_;
};

}  // namespace tessellar::support
