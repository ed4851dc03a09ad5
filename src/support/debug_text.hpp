#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tessellar::support {

// The text in double quotes with quotes, backslashes and control characters escaped, as
// diagnostics print texts: "a\"b".
std::string debug_quoted(std::string_view text);

// The texts as a bracketed, comma-separated list of quoted texts: ["a", "b"].
std::string debug_list(std::span<const std::string> texts);

}  // namespace tessellar::support
