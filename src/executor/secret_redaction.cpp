#include "executor/secret_redaction.hpp"

#include <array>
#include <optional>

namespace tessellar::executor {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'z'); }
bool is_key_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Characters of a bare token.
bool is_token_char(char c) {
  return is_alnum(c) || c == '.' || c == '_' || c == '-' || c == '~' || c == '+' || c == '/' || c == '=';
}

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (lower(text[at + k]) != word[k]) return false;
  }
  return true;
}

// Whether a key names a secret: its letters and digits, in lower case, end with one of these
// or hold one of the words that name a secret wherever it stands ("aws_secret_access_key",
// "password_file").
bool names_secret(std::string_view key) {
  std::string folded;
  for (const char c : key) {
    if (is_alnum(c)) folded.push_back(lower(c));
  }
  for (std::string_view suffix : {"token", "apikey"}) {
    if (folded.ends_with(suffix)) return true;
  }
  for (std::string_view word : {"secret", "password", "passwd"}) {
    if (folded.find(word) != std::string::npos) return true;
  }
  return false;
}

// Where an unquoted value ends: blanks, quotes, separators of lists and queries (also
// URL-encoded), brackets and backslashes.
std::size_t unquoted_end(std::string_view text, std::size_t pos) {
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '&' || c == ',' || c == ';' ||
        c == '<' || c == '>' || c == ')' || c == ']' || c == '}' || c == '\\') {
      break;
    }
    if (c == '%' && (starts_with_ci(text, pos, "%26") || starts_with_ci(text, pos, "%20"))) break;
  }
  return pos;
}

// Where a value opened by `quote` ends (at its closing quote), escapes skipped.
std::size_t quoted_end(std::string_view text, std::size_t pos, char quote) {
  for (; pos < text.size(); ++pos) {
    if (text[pos] == '\\') {
      ++pos;
    } else if (text[pos] == quote) {
      break;
    }
  }
  return std::min(pos, text.size());
}

struct Span {
  std::size_t start;
  std::size_t end;
};

// After a key: the quotes closing it, blanks, ':' or '=' (also "%3A", "%3D"), blanks. The
// position after the assignment, or none when the key is not assigned.
std::optional<std::size_t> after_assignment(std::string_view text, std::size_t pos, bool equals_only) {
  while (pos < text.size() && (text[pos] == '"' || text[pos] == '\'' || text[pos] == '\\')) ++pos;
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  if (pos < text.size() && (text[pos] == '=' || (!equals_only && text[pos] == ':'))) {
    ++pos;
  } else if (starts_with_ci(text, pos, "%3d") || (!equals_only && starts_with_ci(text, pos, "%3a"))) {
    pos += 3;
  } else {
    return std::nullopt;
  }
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  return pos;
}

// The value that starts at `pos`: up to its closing quote when quoted, else up to a separator.
Span value_at(std::string_view text, std::size_t pos) {
  if (pos < text.size() && text[pos] == '\\' && pos + 1 < text.size() && text[pos + 1] == '"') {
    // A quoted value inside a JSON string: \"…\".
    return {pos + 2, unquoted_end(text, pos + 2)};
  }
  if (pos < text.size() && (text[pos] == '"' || text[pos] == '\''))
    return {pos + 1, quoted_end(text, pos + 1, text[pos])};
  return {pos, unquoted_end(text, pos)};
}

// The credentials of an Authorization value: after its scheme word ("Bearer", "Basic") when
// one is given.
Span credentials_at(std::string_view text, std::size_t pos) {
  if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) ++pos;
  std::size_t scheme_end = pos;
  while (scheme_end < text.size() && is_alnum(text[scheme_end])) ++scheme_end;
  std::size_t credentials = scheme_end;
  while (credentials < text.size() && is_blank(text[credentials])) ++credentials;
  if (scheme_end == pos || credentials == scheme_end) credentials = pos;
  return {credentials, unquoted_end(text, credentials)};
}

// The secret value assigned to the key word [at, key_end), if the word names one.
std::optional<Span> assigned_secret(std::string_view text, std::size_t at, std::size_t key_end) {
  const std::string_view key = text.substr(at, key_end - at);
  if (names_secret(key)) {
    if (auto start = after_assignment(text, key_end, false)) return value_at(text, *start);
  } else if (key.size() == 13 && starts_with_ci(key, 0, "authorization")) {
    if (auto start = after_assignment(text, key_end, false)) return credentials_at(text, *start);
  } else if (key.size() == 4 && starts_with_ci(key, 0, "code")) {
    // Only the query parameter of an address, not "exit code: 1".
    const bool in_query = (at >= 1 && (text[at - 1] == '?' || text[at - 1] == '&')) ||
                          (at >= 3 && (starts_with_ci(text, at - 3, "%3f") || starts_with_ci(text, at - 3, "%26")));
    if (in_query) {
      if (auto start = after_assignment(text, key_end, true)) return value_at(text, *start);
    }
  }
  return std::nullopt;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f'); }

// Where the key of the word [at, end) begins: after the two hex digits of a URL escape that
// runs into it ("%3Fcode", "%26access_token").
std::size_t key_start(std::string_view text, std::size_t at, std::size_t end) {
  const bool escaped =
      at > 0 && text[at - 1] == '%' && end - at > 2 && is_hex_digit(text[at]) && is_hex_digit(text[at + 1]);
  return escaped ? at + 2 : at;
}

struct Prefix {
  std::string_view text;
  std::size_t min_rest;
};
// Google access tokens, refresh tokens, OAuth client secrets and API keys as the tools print them.
constexpr std::array<Prefix, 4> kPrefixes{{{"ya29.", 8}, {"1//", 16}, {"GOCSPX-", 8}, {"AIza", 30}}};

// Length of a bare credential starting at `at`.
std::optional<std::size_t> bare_credential(std::string_view text, std::size_t at) {
  if (at > 0 && (is_alnum(text[at - 1]) || text[at - 1] == '/')) return std::nullopt;
  for (const auto& prefix : kPrefixes) {
    if (text.substr(at, prefix.text.size()) != prefix.text) continue;
    std::size_t end = at + prefix.text.size();
    while (end < text.size() && is_token_char(text[end])) ++end;
    if (end - at - prefix.text.size() >= prefix.min_rest) return end - at;
  }
  return std::nullopt;
}

constexpr std::string_view kBlockBegin = "-----BEGIN ";
constexpr std::string_view kBlockEnd = "-----END";
constexpr std::string_view kDashes = "-----";

// The end of a private-key block's BEGIN line starting at `at` ("-----BEGIN … PRIVATE KEY-----").
std::optional<std::size_t> private_key_header_end(std::string_view text, std::size_t at) {
  if (text.substr(at, kBlockBegin.size()) != kBlockBegin) return std::nullopt;
  const auto close = text.find(kDashes, at + kBlockBegin.size());
  if (close == std::string_view::npos) return std::nullopt;
  if (!text.substr(at, close - at).ends_with("PRIVATE KEY")) return std::nullopt;
  return close + kDashes.size();
}

// A quick look before the full scan: every rule needs one of these (letters in any case).
bool may_hold_secret(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (lower(text[i])) {
      case 't':
        if (starts_with_ci(text, i, "token")) return true;
        break;
      case 's':
        if (starts_with_ci(text, i, "secret")) return true;
        break;
      case 'p':
        if (starts_with_ci(text, i, "pass")) return true;
        break;
      case 'k':
        if (starts_with_ci(text, i, "key")) return true;
        break;
      case 'a':
        if (starts_with_ci(text, i, "auth") || text.substr(i, 4) == "AIza") return true;
        break;
      case 'c':
        if (starts_with_ci(text, i, "code")) return true;
        break;
      case 'y':
        if (text.substr(i, 5) == "ya29.") return true;
        break;
      case '1':
        if (text.substr(i, 3) == "1//") return true;
        break;
      case 'g':
        if (text.substr(i, 7) == "GOCSPX-") return true;
        break;
      case '-':
        if (text.substr(i, 5) == kDashes) return true;
        break;
      default: break;
    }
  }
  return false;
}

}  // namespace

void SecretRedactor::append_redacted(std::string& out, std::string_view text) {
  std::size_t i = 0;
  if (in_private_key_) {
    const auto end = text.find(kBlockEnd);
    if (end == std::string_view::npos) {
      out.append(kRedactedSecret);
      return;
    }
    in_private_key_ = false;
    if (end > 0) out.append(kRedactedSecret);
    i = end;
  } else if (!may_hold_secret(text)) {
    out.append(text);
    return;
  }
  out.reserve(out.size() + text.size());
  while (i < text.size()) {
    if (auto header_end = private_key_header_end(text, i)) {
      out.append(text.substr(i, *header_end - i));
      out.append(kRedactedSecret);
      const auto end = text.find(kBlockEnd, *header_end);
      if (end == std::string_view::npos) {
        in_private_key_ = true;
        return;
      }
      i = end;
      out.append(kBlockEnd);
      i += kBlockEnd.size();
      continue;
    }
    if (is_key_char(text[i]) && (i == 0 || !is_key_char(text[i - 1]))) {
      std::size_t key_end = i;
      while (key_end < text.size() && is_key_char(text[key_end])) ++key_end;
      if (auto secret = assigned_secret(text, key_start(text, i, key_end), key_end);
          secret && secret->end > secret->start) {
        out.append(text.substr(i, secret->start - i));
        out.append(kRedactedSecret);
        i = secret->end;
        continue;
      }
      if (auto bare = bare_credential(text, i)) {
        out.append(kRedactedSecret);
        i += *bare;
        continue;
      }
      out.append(text.substr(i, key_end - i));
      i = key_end;
      continue;
    }
    out.push_back(text[i++]);
  }
}

std::string SecretRedactor::redact(std::string_view text) {
  std::string out;
  append_redacted(out, text);
  return out;
}

std::string redact_secrets(std::string_view text) { return SecretRedactor().redact(text); }

std::vector<std::string> redact_arguments(std::span<const std::string> args) {
  std::vector<std::string> shown;
  shown.reserve(args.size());
  bool value_of_secret_flag = false;
  for (const auto& arg : args) {
    if (value_of_secret_flag) {
      shown.emplace_back(kRedactedSecret);
      value_of_secret_flag = false;
      continue;
    }
    shown.push_back(redact_secrets(arg));
    const std::string_view flag = arg;
    value_of_secret_flag = flag.starts_with('-') && flag.find('=') == std::string_view::npos && names_secret(flag);
  }
  return shown;
}

}  // namespace tessellar::executor
