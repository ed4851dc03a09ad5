/*
 * Recursive-descent JSON parsing over one text with a single forward cursor. Each value is built
 * as a tree node while a parallel tree of byte ranges grows beside it, with arrays and objects
 * recursing on a shrinking depth budget. The first fault stores its message and offset and returns
 * false; callers pass that false straight up, so the stored fault is the one reported and the
 * half-built output is dropped.
 */
#include "support/json_spans.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>
#include <locale.h>

#include "support/expected.hpp"
#include "support/text.hpp"

namespace tessellar::support {
namespace {

// Nesting deeper than this is refused rather than risking the stack.
constexpr int kMaxDepth = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// strtod that ignores the process locale (the GUI toolkit sets LC_NUMERIC from the user).
double c_locale_strtod(const std::string& text, bool& out_of_range) {
  // Created on the first call and kept for the life of the process, so later numbers reuse it.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  errno = 0;
  const double value = strtod_l(text.c_str(), nullptr, c_locale);
  // ERANGE is also raised on underflow, hence the infinity test: "1e400" is refused while "1e-400"
  // passes as a value at or near zero. errno is cleared first because a successful call leaves an
  // old value in place.
  out_of_range = errno == ERANGE && std::isinf(value);
  return value;
}

class Parser {
 public:
  Parser(std::string_view text, RepeatedKeys repeated) : text_(text), repeated_(repeated) {}

  support::Expected<ParsedJson, JsonTextError> run() {
    ParsedJson out;
    if (!parse_value(out.value, out.span, kMaxDepth)) return tl::unexpected(std::move(error_));
    skip_white_space();
    if (pos_ < text_.size()) {
      peek_error("trailing characters");
      return tl::unexpected(std::move(error_));
    }
    return out;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Needs at_end() to be false; indexing a string_view at its size is undefined.
  char peek() const { return text_[pos_]; }

  void skip_white_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\n' || peek() == '\t' || peek() == '\r')) ++pos_;
  }

  // A fault found after consuming input: its position is what was consumed.
  bool error_here(std::string message) {
    error_ = {std::move(message), pos_};
    return false;
  }
  // A fault in the byte not yet consumed: its position includes that byte.
  bool peek_error(std::string message) {
    // At the end of the text there is no unread byte to include, so the offset is clamped to the
    // size.
    error_ = {std::move(message), std::min(pos_ + 1, text_.size())};
    return false;
  }

  // Dispatches on the first byte after white space. `depth` is passed by value, so sibling values
  // each start from the same budget.
  bool parse_value(Json& out, SourceSpan& span, int depth) {
    skip_white_space();
    span.start = pos_;
    if (at_end()) return error_here("EOF while parsing a value");
    bool ok = false;
    switch (peek()) {
      case 'n':
        ok = parse_literal("null");
        out = nullptr;
        break;
      case 't':
        ok = parse_literal("true");
        out = true;
        break;
      case 'f':
        ok = parse_literal("false");
        out = false;
        break;
      case '"': {
        std::string text;
        ok = parse_string(text);
        out = std::move(text);
        break;
      }
      case '[': ok = parse_array(out, span, depth); break;
      case '{': ok = parse_object(out, span, depth); break;
      default:
        if (peek() == '-' || is_digit(peek())) {
          ok = parse_number(out);
        } else {
          return peek_error("expected value");
        }
    }
    span.end = pos_;
    return ok;
  }

  // The caller's switch has matched the first byte already, so it is consumed unchecked. What
  // follows the word is left alone: in "nullx" the x is faulted by whoever reads next.
  bool parse_literal(std::string_view word) {
    ++pos_;
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (at_end()) return error_here("EOF while parsing a value");
      const char c = text_[pos_++];
      if (c != word[i]) return error_here("expected ident");
    }
    return true;
  }

  bool parse_digits_after(std::string_view what_follows_eof) {
    if (at_end()) return peek_error(std::string(what_follows_eof));
    if (!is_digit(peek())) return peek_error("invalid number");
    while (!at_end() && is_digit(peek())) ++pos_;
    return true;
  }

  bool parse_number(Json& out) {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return error_here("EOF while parsing a value");
    const char first = text_[pos_++];
    if (first == '0') {
      // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
      if (!at_end() && is_digit(peek())) return peek_error("invalid number");
    } else if (is_digit(first)) {
      while (!at_end() && is_digit(peek())) ++pos_;
    } else {
      return error_here("invalid number");
    }
    const std::size_t digits_end = pos_;
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      ++pos_;
      is_float = true;
      if (!parse_digits_after("EOF while parsing a value")) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      is_float = true;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) return error_here("EOF while parsing a value");
      if (!is_digit(peek())) {
        ++pos_;
        return error_here("invalid number");
      }
      while (!at_end() && is_digit(peek())) ++pos_;
    }

    // An integer too big for 64 unsigned bits, such as 18446744073709551616, makes from_chars fail
    // and falls through to the double conversion below.
    if (!is_float) {
      std::uint64_t magnitude = 0;
      const char* digits = text_.data() + start + (negative ? 1 : 0);
      const auto [ptr, ec] = std::from_chars(digits, text_.data() + digits_end, magnitude);
      if (ec == std::errc() && ptr == text_.data() + digits_end) {
        // 9223372036854775808, the magnitude of the lowest int64, which is one more than the
        // highest.
        constexpr auto kNegativeLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        if (!negative) {
          out = magnitude;
          return true;
        }
        // "-0" is a float, as is any negative integer below the signed range.
        if (magnitude != 0 && magnitude <= kNegativeLimit) {
          // Negated while still unsigned, where wrapping is defined: 5 becomes 2^64 - 5, which
          // converts to -5. Negating a signed value would overflow for the lowest int64.
          out = static_cast<std::int64_t>(0 - magnitude);
          return true;
        }
      }
    }
    bool out_of_range = false;
    // strtod_l needs a terminated string, which a view into the text does not give, so the number
    // is copied out.
    const double value = c_locale_strtod(std::string(text_.substr(start, pos_ - start)), out_of_range);
    if (out_of_range) return error_here("number out of range");
    out = value;
    return true;
  }

  bool parse_hex4(std::uint32_t& value) {
    // The cursor never passes the end, so this subtraction cannot wrap.
    if (text_.size() - pos_ < 4) {
      pos_ = text_.size();
      return error_here("EOF while parsing a string");
    }
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      std::uint32_t digit = 0;
      if (is_digit(c)) {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return error_here("invalid escape");
      }
      // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 14, then 14 * 16 +
      // 9 = 233.
      value = value * 16 + digit;
    }
    return true;
  }

  // Expects a code point that is no surrogate and at most U+10FFFF, which parse_unicode_escape
  // ensures. U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29, giving C3 A9.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool parse_unicode_escape(std::string& out) {
    std::uint32_t unit = 0;
    if (!parse_hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // substr shortens its result near the end of the text, so a cut-off pair simply fails the
      // comparison.
      if (text_.substr(pos_, 2) != "\\u") return error_here("lone leading surrogate in hex escape");
      pos_ += 2;
      std::uint32_t low = 0;
      if (!parse_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return error_here("lone leading surrogate in hex escape");
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
    return true;
  }

  // Appends the decoded text to `out`, which must come in empty. The cursor must be on the opening
  // quote.
  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (at_end()) return error_here("EOF while parsing a string");
      const char c = text_[pos_++];
      if (c == '"') break;
      // The cast matters where char is signed: bytes from 0x80 up would be negative and be taken
      // for control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        return error_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) return error_here("EOF while parsing a string");
      const char escape = text_[pos_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!parse_unicode_escape(out)) return false;
          break;
        default: return error_here("invalid escape");
      }
    }
    // Raw bytes were copied unchecked, so the whole string is checked once here. The reported
    // position is therefore just past the closing quote, not at the bad byte.
    if (!is_valid_utf8(out)) return error_here("invalid unicode code point");
    return true;
  }

  // After an element or member: true when another one follows, false at the closing bracket
  // or on a fault (`error_` tells them apart).
  bool next_item(char close, std::string_view eof_message, std::string_view comma_message, bool& more) {
    skip_white_space();
    if (at_end()) return peek_error(std::string(eof_message));
    if (peek() == close) {
      ++pos_;
      // The closing bracket also returns true; `more` is what ends the caller's loop, and false is
      // returned only for a fault.
      more = false;
      return true;
    }
    if (peek() != ',') return peek_error(std::string(comma_message));
    ++pos_;
    // Leaves the cursor on the next item's first byte, which parse_object relies on when it looks
    // for a quote without skipping white space itself.
    skip_white_space();
    if (at_end()) return peek_error("EOF while parsing a value");
    if (peek() == close) return peek_error("trailing comma");
    more = true;
    return true;
  }

  // Lowers the caller's own copy of the depth and steps past the opening bracket. Starting from
  // 128, containers nest 127 deep and the 128th is refused; scalars cost nothing.
  bool enter(int& depth) {
    if (--depth == 0) return peek_error("recursion limit exceeded");
    ++pos_;
    skip_white_space();
    return true;
  }

  bool parse_array(Json& out, SourceSpan& span, int depth) {
    if (!enter(depth)) return false;
    out = Json::array();
    if (at_end()) return peek_error("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    for (bool more = true; more;) {
      Json element;
      SourceSpan element_span;
      if (!parse_value(element, element_span, depth)) return false;
      out.push_back(std::move(element));
      // Pushed in step with the element, so children[i] is the span of element i.
      span.children.push_back(std::move(element_span));
      if (!next_item(']', "EOF while parsing a list", "expected `,` or `]`", more)) return false;
    }
    return true;
  }

  bool parse_object(Json& out, SourceSpan& span, int depth) {
    if (!enter(depth)) return false;
    out = Json::object();
    if (at_end()) return peek_error("EOF while parsing an object");
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    std::unordered_set<std::string> keys;
    for (bool more = true; more;) {
      if (peek() != '"') return peek_error("key must be a string");
      std::string key;
      if (!parse_string(key)) return false;
      skip_white_space();
      // The set takes a copy, because `key` is still needed for the message and is moved from
      // later.
      const bool repeated = !keys.insert(key).second;
      if (repeated && repeated_ == RepeatedKeys::Refuse) return error_here(fmt::format("duplicate field `{}`", key));
      // White space after the key has been skipped by now, so this is where the colon is expected.
      const std::size_t key_end = pos_;
      if (at_end()) return peek_error("EOF while parsing an object");
      if (peek() != ':') return peek_error("expected `:`");
      ++pos_;
      Json member;
      SourceSpan member_span;
      // A repeat's value is parsed in full too, so it must be well formed and within the depth
      // limit.
      if (!parse_value(member, member_span, depth)) return false;
      if (repeated) {
        // With {"a":1,"b":2,"a":3} the tree keeps a as 1, and the repeat is listed with 2 members
        // before it and the value 3. Its span is dropped, which keeps `children` matched to the
        // distinct members.
        span.repeated_keys.push_back({std::move(key), key_end, out.size(), std::move(member)});
      } else {
        // The ordered object appends a new key at its end, so members and `children` share one
        // order.
        out[std::move(key)] = std::move(member);
        span.children.push_back(std::move(member_span));
      }
      if (!next_item('}', "EOF while parsing an object", "expected `,` or `}`", more)) return false;
    }
    return true;
  }

  // Not owned: the text must outlive the parser.
  std::string_view text_;
  RepeatedKeys repeated_;
  std::size_t pos_ = 0;
  // Meaningful only once a parse routine has returned false.
  JsonTextError error_;
};

}  // namespace

// The result holds its own strings and plain offsets, so it does not depend on `text` staying
// alive.
support::Expected<ParsedJson, JsonTextError> parse_json_with_spans(std::string_view text, RepeatedKeys repeated) {
  return Parser(text, repeated).run();
}

}  // namespace tessellar::support
