/*
 * Decodes, trims, splits, lower-cases and escapes UTF-8 text that may hold invalid bytes. The
 * functions that work by character step through the text with decode_at, which yields a character
 * or the length of a bad prefix, at least one byte, so a loop over it moves forward on bad input
 * too. What becomes of the bad bytes is up to the caller: replaced, kept, or taken as the point to
 * stop. Returned views point into the caller's buffer, which must outlive them. Escaping scans
 * bytes instead, and its variants share append_escaped.
 */
#include "support/text.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace tessellar::support {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The well-formed sequence at `pos`, or the length of its longest valid prefix (at least 1)
// when the bytes there do not form a character.
struct Step {
  // Set only for a well-formed sequence; invalid_length has a meaning only while this is empty.
  std::optional<Decoded> character;
  std::size_t invalid_length = 1;
};

// `pos` must lie inside `s`, since the lead byte is read unchecked. The lead fixes the length, the
// first payload bits and the range of the second byte; each further byte adds six bits. E2 82 AC
// starts with 2, becomes 0x82 and ends as 0x20AC, the euro sign.
Step decode_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {Decoded{lead, 1}};

  std::size_t length = 0;
  char32_t value = 0;
  unsigned char second_low = 0x80, second_high = 0xBF;
  // C0 and C1 could only begin overlong forms of ASCII, so they are left to the invalid case.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
    // encode a surrogate.
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF.
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    // A stray continuation byte, or one that starts no sequence: invalid, with the default length
    // of 1.
    return {};
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= s.size()) return {std::nullopt, i};
    const unsigned char c = byte(pos + i);
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    // The byte that does not fit is not counted, so the caller decodes it afresh: E2 82 41 gives
    // an invalid length of 2, and then 'A'.
    if (c < low || c > high) return {std::nullopt, i};
    value = (value << 6) | (c & 0x3F);
  }
  return {Decoded{value, length}};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character that ends just before `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const auto step = decode_at(s, end - length);
    // The character must end exactly at `end`. In 'a' followed by a stray 80, length 2 decodes 'a'
    // with length 1, which is no match, so the bad byte stops the trimming.
    if (step.character && step.character->length == length) {
      return is_white_space(step.character->code_point) ? length : 0;
    }
  }
  return 0;
}

// Expects a valid scalar value and checks nothing. U+00E9 takes the two-byte branch: C0 | 3 and 80
// | 29 give C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Bytes that append_escaped copies as they are: printable ASCII and the start of a character
// that is not one of the multi-byte controls.
bool copied_as_is(unsigned char c, bool quotes) {
  // C2 and E2 lead the multi-byte controls but ordinary characters too, so they only end a run;
  // append_escaped then looks at the bytes that follow.
  if (c < 0x20 || c == 0x7F || c == 0xC2 || c == 0xE2) return false;
  return !quotes || (c != '"' && c != '\\');
}

// Appends `text` with its control characters escaped, and its quotes and backslashes too when
// asked. The multi-byte controls are the C1 range (U+0080 to U+009F) and U+2028, U+2029.
void append_escaped(std::string& out, std::string_view text, bool quotes) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Runs that need no escape are copied in one go: log records are mostly such a run.
    std::size_t run = i;
    while (run < text.size() && copied_as_is(static_cast<unsigned char>(text[run]), quotes)) ++run;
    if (run > i) {
      out.append(text.substr(i, run - i));
      i = run;
      if (i == text.size()) break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    // Answers 0 past the end, which matches none of the ranges below, so a sequence cut off at the
    // end is never read beyond the text.
    const auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", next(1));
      i += 1;
      continue;
    }
    if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      // E2 80 A8 gives 0x2000 + 0xA8 - 0x80 = 0x2028.
      out += fmt::format("\\u{{{:x}}}", 0x2000u + next(2) - 0x80u);
      i += 2;
      continue;
    }
    switch (c) {
      case '"': out += quotes ? "\\\"" : "\""; break;
      case '\\': out += quotes ? "\\\\" : "\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          // A C2 or E2 that begins no control is copied alone; its continuation bytes follow in
          // the next run.
          out += static_cast<char>(c);
        }
    }
  }
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  // ASCII needs no decoding; tool output is mostly ASCII.
  std::size_t pos = 0;
  while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
  if (pos == bytes.size()) return std::string(bytes);
  std::string out;
  // Only a first guess: an invalid byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  out.append(bytes.substr(0, pos));
  while (pos < bytes.size()) {
    const auto step = decode_at(bytes, pos);
    if (step.character) {
      out.append(bytes.substr(pos, step.character->length));
      pos += step.character->length;
    } else {
      out.append(kReplacement);
      pos += step.invalid_length;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  // Past this line the text is longer than max_bytes, which keeps text[cut] below in range.
  if (text.size() <= max_bytes) return text;
  for (std::size_t cut = max_bytes; cut + 3 >= max_bytes && cut > 0; --cut) {
    // A cut is good when the byte after it is no continuation byte. For 'a' and a euro sign with a
    // limit of 3, the cut moves from 3 to 1 and leaves 'a'.
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) return text.substr(0, cut);
  }
  return text.substr(0, max_bytes);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  // ASCII needs no decoding; tool output is mostly ASCII.
  while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
  while (pos < bytes.size()) {
    const auto step = decode_at(bytes, pos);
    if (!step.character) return false;
    pos += step.character->length;
  }
  return true;
}

std::string_view trim_unicode_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto step = decode_at(text, pos);
    // Invalid bytes count as content and end the trimming.
    if (!step.character || !is_white_space(step.character->code_point)) break;
    pos += step.character->length;
  }
  return text.substr(pos);
}

// UTF-8 is walked backwards here, one white-space character at a time, until white_space_before
// answers 0.
std::string_view trim_unicode_end(std::string_view text) {
  std::size_t end = text.size();
  while (const std::size_t length = white_space_before(text, end)) end -= length;
  return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

std::optional<std::string> non_blank_trimmed(std::string_view text) {
  const auto trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto step = decode_at(text, pos);
    if (step.character && is_white_space(step.character->code_point)) {
      // A second space in a row finds pos equal to piece_start and adds no empty piece.
      if (pos > piece_start) pieces.push_back(text.substr(piece_start, pos - piece_start));
      pos += step.character->length;
      piece_start = pos;
    } else {
      // Invalid bytes stay inside the piece around them.
      pos += step.character ? step.character->length : step.invalid_length;
    }
  }
  if (pos > piece_start) pieces.push_back(text.substr(piece_start));
  return pieces;
}

std::vector<Character> characters(std::string_view text) {
  std::vector<Character> out;
  // An upper bound, as each character takes at least one byte.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto step = decode_at(text, pos);
    const std::size_t length = step.character ? step.character->length : step.invalid_length;
    // The views are adjacent and cover the whole text, so joining them gives back the input,
    // invalid bytes included.
    out.push_back({step.character ? step.character->code_point : U'\uFFFD', text.substr(pos, length)});
    pos += length;
  }
  return out;
}

bool is_unicode_alphanumeric(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  // The alphabetic property leaves out digits such as '5' and fractions such as '½', hence the
  // check of the numeric categories after it.
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Skips the LF of a pair so that it adds no second line end; CR CR LF becomes two LFs.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // The size check must come first: std::equal reads as many bytes from `b` as `a` holds.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte characters are all 0x80 or above, so they pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto step = decode_at(text, pos);
    if (!step.character) {
      out.append(text.substr(pos, step.invalid_length));
      pos += step.invalid_length;
      continue;
    }
    // The lower-case form may differ in length: the Kelvin sign U+212A takes three bytes and its
    // 'k' one.
    append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(step.character->code_point))));
    pos += step.character->length;
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, true);
  out += '"';
  return out;
}

std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false);
  return out;
}

void append_escaped_control_characters(std::string& out, std::string_view text) { append_escaped(out, text, false); }

// A quick test without decoding that errs towards true: '£' (C2 A3) answers true although nothing
// in it needs an escape.
bool may_hold_control_characters(std::string_view text) {
  return !std::all_of(text.begin(), text.end(),
                      [](char c) { return copied_as_is(static_cast<unsigned char>(c), false); });
}

std::string debug_list(std::span<const std::string> texts) { return debug_list_head(texts, texts.size()); }

std::string debug_list_head(std::span<const std::string> texts, std::size_t shown) {
  std::string out = "[";
  const std::size_t listed = std::min(shown, texts.size());
  for (std::size_t i = 0; i < listed; ++i) {
    if (i > 0) out += ", ";
    out += debug_quoted(texts[i]);
  }
  // With `shown` 0 and three texts the separator is dropped, giving [… 3 more].
  if (listed < texts.size()) out += fmt::format("{}… {} more", listed > 0 ? ", " : "", texts.size() - listed);
  out += ']';
  return out;
}

}  // namespace tessellar::support
