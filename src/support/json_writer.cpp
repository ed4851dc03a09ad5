#include "support/json_writer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace tessellar::support {
namespace {

enum class ByteClass : std::uint8_t { Plain, Escaped, Multibyte };

constexpr std::array<ByteClass, 256> kByteClasses = [] {
  std::array<ByteClass, 256> classes{};
  for (std::size_t c = 0; c < classes.size(); ++c) {
    if (c < 0x20 || c == '"' || c == '\\') {
      classes[c] = ByteClass::Escaped;
    } else if (c >= 0x80) {
      classes[c] = ByteClass::Multibyte;
    }
  }
  return classes;
}();

ByteClass class_of(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const std::size_t left = text.size() - at;
  const unsigned char lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(byte(1)) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !continuation(byte(2))) return 0;
    const unsigned char second = byte(1);
    const bool fits = lead == 0xE0   ? second >= 0xA0 && second <= 0xBF
                      : lead == 0xED ? second >= 0x80 && second <= 0x9F
                                     : continuation(second);
    return fits ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !continuation(byte(2)) || !continuation(byte(3))) return 0;
    const unsigned char second = byte(1);
    const bool fits = lead == 0xF0   ? second >= 0x90 && second <= 0xBF
                      : lead == 0xF4 ? second >= 0x80 && second <= 0x8F
                                     : continuation(second);
    return fits ? 4 : 0;
  }
  return 0;
}

void append_escape(std::string& out, char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto code = static_cast<unsigned char>(c);
      const char escape[] = {'\\', 'u', '0', '0', kHex[code >> 4], kHex[code & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

// Room for the longest scalar a writer call appends: a separator and a number or keyword.
constexpr std::size_t kScalarRoom = 32;

// From this size on a text grows into a buffer advised for huge pages.
constexpr std::size_t kHugeBufferBytes = std::size_t{4} << 20;
constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;

// Asks the kernel to back the whole huge pages inside the buffer with huge pages. The buffer is
// fresh and untouched but for its first bytes; a command's answer of tens of megabytes is
// written on a worker thread, whose fresh memory would otherwise cost a page fault per 4 KiB,
// five times the writing itself.
void advise_huge_pages(char* data, std::size_t bytes) {
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePageBytes - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Grows `out` geometrically to hold at least `needed` bytes; a big one into a fresh buffer
// advised before the text moves in.
void grow_text(std::string& out, std::size_t needed) {
  const std::size_t capacity = std::max(needed, 2 * out.capacity());
  if (capacity < kHugeBufferBytes) {
    out.reserve(capacity);
    return;
  }
  std::string bigger;
  bigger.reserve(capacity);
  advise_huge_pages(bigger.data(), bigger.capacity());
  bigger.append(out);
  out.swap(bigger);
}

// The tree's own serialiser, for the rare text that is not UTF-8 and for whole trees.
void dump_into(std::string& out, const Json& value) {
  nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                Json::error_handler_t::replace);
  serializer.dump(value, false, false, 0);
}

}  // namespace

void JsonWriter::make_room(std::size_t bytes) {
  if (out_.capacity() - out_.size() < bytes) grow_text(out_, out_.size() + bytes);
}

void JsonWriter::separate() {
  if (out_.size() == start_) return;
  const char last = out_.back();
  if (last != '[' && last != '{' && last != ':' && last != ',') out_ += ',';
}

void JsonWriter::null() {
  make_room(kScalarRoom);
  separate();
  out_ += "null";
}

void JsonWriter::boolean(bool value) {
  make_room(kScalarRoom);
  separate();
  out_ += value ? "true" : "false";
}

void JsonWriter::integer(std::int64_t value) {
  make_room(kScalarRoom);
  separate();
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, static_cast<std::size_t>(written.ptr - digits));
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  make_room(kScalarRoom);
  separate();
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, static_cast<std::size_t>(written.ptr - digits));
}

void JsonWriter::floating(double value) {
  make_room(kScalarRoom);
  separate();
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  // The tree's own shortest round-trip form ("1.0", "1e+21"), so both write the same bytes.
  char digits[64];
  const char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, static_cast<std::size_t>(end - digits));
}

void JsonWriter::string(std::string_view text) {
  make_room(text.size() + 3);
  separate();
  quoted(text);
}

void JsonWriter::value(const Json& tree) {
  separate();
  dump_into(out_, tree);
}

void JsonWriter::begin_object() {
  make_room(kScalarRoom);
  separate();
  out_ += '{';
}

void JsonWriter::key(std::string_view name) {
  make_room(name.size() + 4);
  separate();
  quoted(name);
  out_ += ':';
}

void JsonWriter::end_object() {
  make_room(1);
  out_ += '}';
}

void JsonWriter::begin_array() {
  make_room(kScalarRoom);
  separate();
  out_ += '[';
}

void JsonWriter::end_array() {
  make_room(1);
  out_ += ']';
}

void JsonWriter::quoted(std::string_view text) {
  const std::size_t opening = out_.size();
  out_ += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size() && class_of(text[run]) == ByteClass::Plain) ++run;
    out_.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    if (class_of(text[i]) == ByteClass::Escaped) {
      append_escape(out_, text[i]);
      ++i;
      continue;
    }
    const std::size_t length = sequence_length(text, i);
    if (length == 0) {
      // Not UTF-8: the tree's serialiser decides what replaces which bytes.
      out_.resize(opening);
      dump_into(out_, Json(std::string(text)));
      return;
    }
    out_.append(text.data() + i, length);
    i += length;
  }
  out_ += '"';
}

}  // namespace tessellar::support
