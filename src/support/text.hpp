#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessellar::support {

// Decodes bytes as UTF-8, putting one U+FFFD in place of each maximal invalid subsequence
// (the usual lossy decoding), so text from files and processes is always valid.
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The longest start of `text` of at most `max_bytes` that does not cut a UTF-8 character (it
// backs off at most three bytes; bytes that are no character are cut anywhere).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Removes leading and/or trailing characters with the Unicode White_Space property.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

// The Unicode-trimmed copy of the text, or none when nothing is left.
std::optional<std::string> non_blank_trimmed(std::string_view text);

// The pieces of the text between runs of Unicode White_Space characters; no empty pieces.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

// One character of UTF-8 text: its scalar value and its bytes. An ill-formed sequence is one
// character U+FFFD whose bytes are the offending ones.
struct Character {
  char32_t code_point;
  std::string_view bytes;
};
std::vector<Character> characters(std::string_view text);

// Alphabetic or numeric (Nd, Nl, No) in Unicode's sense, not only ASCII.
bool is_unicode_alphanumeric(char32_t code_point);

// Every CR LF pair and then every lone CR as LF.
std::string normalize_line_ends(std::string_view text);

bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
std::string to_ascii_lower(std::string_view text);

// Every character lower-cased by the Unicode simple case mapping; invalid bytes kept as they are.
std::string to_unicode_lower(std::string_view text);

// The path's native bytes, decoded lossily.
std::string path_text(const std::filesystem::path& path);

// The text in double quotes with quotes, backslashes and control characters escaped, as
// diagnostics print texts: "a\"b".
std::string debug_quoted(std::string_view text);

// Some("text") with the text quoted as debug_quoted does, or None.
std::string debug_optional(const std::optional<std::string>& text);

// The text with every control character written as an escape ("\n", "\r", "\t", "\0",
// "\u{1b}"; the C1 controls and the line and paragraph separators too), so that text from
// outside written into a log can never begin a record of its own.
std::string escape_control_characters(std::string_view text);
// The same, appended to `out`.
void append_escaped_control_characters(std::string& out, std::string_view text);
// False when the text surely holds no control character (escape_control_characters leaves it as
// it is); true when it may hold one.
bool may_hold_control_characters(std::string_view text);

// The texts as a bracketed, comma-separated list of quoted texts: ["a", "b"].
std::string debug_list(std::span<const std::string> texts);
// The same list cut to its first `shown` texts, the rest counted: ["a", "b", … 3 more].
std::string debug_list_head(std::span<const std::string> texts, std::size_t shown);

}  // namespace tessellar::support
