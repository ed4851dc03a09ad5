#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessellar::executor {

inline constexpr std::string_view kRedactedSecret = "[REDACTED]";

// Replaces credentials by kRedactedSecret in text written to the log:
// - the value assigned to a key that names a secret: a key ending in token or api key, or
//   holding secret, password or passwd, in any case and spelling ("access_token", "accessToken",
//   "GITHUB_TOKEN", "x-api-key", "aws_secret_access_key"), assigned with ':' or '=' (also
//   URL-encoded, with blanks around it or not), quoted or not;
// - the credentials of an Authorization value ("Authorization: Bearer …", "… Basic …");
// - an OAuth "code" parameter of an address ("?code=…", "&code=…");
// - bare Google access and refresh tokens, OAuth client secrets and API keys;
// - the body of a private-key block, between its BEGIN and END lines.
// A redactor remembers an open private-key block from one line to the next, so a block printed
// over several lines is redacted whole; one redactor per stream of lines.
class SecretRedactor {
 public:
  std::string redact(std::string_view line);
  // The same, appended to `out`.
  void append_redacted(std::string& out, std::string_view line);

 private:
  bool in_private_key_ = false;
};

// One text on its own (a private-key block is redacted to its END line or the text's end).
std::string redact_secrets(std::string_view text);

// An argument list as the log shows it: each argument redacted as a text, and the argument after
// a flag that names a secret ("--password", "--access-token") replaced whole.
std::vector<std::string> redact_arguments(std::span<const std::string> args);

}  // namespace tessellar::executor
