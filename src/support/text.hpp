#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tessellar::support {

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string_view trim_whitespace(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, putting U+FFFD in place of every maximal invalid sequence.
std::string lossy_utf8(std::string_view bytes);

// The text in double quotes with quotes, backslashes and control characters escaped, as
// diagnostics print texts: "a\"b".
std::string debug_quoted(std::string_view text);

// The texts as a bracketed, comma-separated list of quoted texts: ["a", "b"].
std::string debug_list(std::span<const std::string> texts);

}  // namespace tessellar::support
