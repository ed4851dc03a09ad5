#pragma once

// Reading Google's REST replies the way every listing of the subsystem does.

#include <optional>
#include <string>
#include <string_view>

#include "support/json_text.hpp"

namespace tessellar::gee {

bool is_success_status(int status);

// The text at a JSON pointer such as "/error/message" when it is a string.
std::optional<std::string> string_at(const support::Json& value, std::string_view pointer);

// Google's error detail of a refused request: the text at "/error/message".
std::optional<std::string> google_error_message(const support::Json& body);

// The body as JSON; an empty or unreadable body is an empty object.
support::Json json_or_empty_object(std::string_view body);

// The member when it is a string whose Unicode-trimmed text is not empty, trimmed.
std::optional<std::string> trimmed_text(const support::Json& object, std::string_view key);

}  // namespace tessellar::gee
