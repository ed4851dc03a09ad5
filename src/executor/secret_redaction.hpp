#pragma once

#include <string>
#include <string_view>

namespace tessellar::executor {

inline constexpr std::string_view kRedactedSecret = "[REDACTED]";

// The text with OAuth credentials replaced by kRedactedSecret, for writing tool output to the
// log: values after an access-token, refresh-token or client-secret key (snake, kebab or camel
// case, JSON or key=value), and bare Google access tokens, refresh tokens and client secrets.
std::string redact_secrets(std::string_view text);

}  // namespace tessellar::executor
