#include "executor/secret_redaction.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace tessellar::executor {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'z'); }

// Characters of a token or secret value.
bool is_value_char(char c) {
  return is_alnum(c) || c == '.' || c == '_' || c == '-' || c == '~' || c == '+' || c == '/' || c == '=';
}

struct Key {
  std::string_view first;
  std::string_view second;
};
constexpr std::array<Key, 3> kKeys{{{"access", "token"}, {"refresh", "token"}, {"client", "secret"}}};

// Length of the key starting at `at` ("access_token", "access-token", "accessToken", any case).
std::optional<std::size_t> match_key(std::string_view text, std::size_t at) {
  const auto matches = [&](std::size_t pos, std::string_view word) {
    if (pos + word.size() > text.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (lower(text[pos + k]) != word[k]) return false;
    }
    return true;
  };
  for (const auto& key : kKeys) {
    if (!matches(at, key.first)) continue;
    std::size_t pos = at + key.first.size();
    if (pos < text.size() && (text[pos] == '_' || text[pos] == '-')) ++pos;
    if (matches(pos, key.second)) return pos + key.second.size() - at;
  }
  return std::nullopt;
}

// Start of the value after a key: separators up to and including ':' or '=', with quotes and
// blanks around them. None when the key is not followed by an assignment.
std::optional<std::size_t> value_start(std::string_view text, std::size_t pos) {
  bool assigned = false;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == ':' || c == '=') {
      if (assigned) break;
      assigned = true;
    } else if (c != '"' && c != '\'' && c != ' ' && c != '\t') {
      break;
    }
    ++pos;
  }
  if (!assigned) return std::nullopt;
  return pos;
}

std::size_t value_end(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_value_char(text[pos])) ++pos;
  return pos;
}

struct Prefix {
  std::string_view text;
  std::size_t min_rest;
};
// Google access tokens, refresh tokens and OAuth client secrets as printed by the tools.
constexpr std::array<Prefix, 3> kPrefixes{{{"ya29.", 8}, {"1//", 16}, {"GOCSPX-", 8}}};

// Length of a bare credential starting at `at`.
std::optional<std::size_t> match_bare(std::string_view text, std::size_t at) {
  if (at > 0 && (is_alnum(text[at - 1]) || text[at - 1] == '/')) return std::nullopt;
  for (const auto& prefix : kPrefixes) {
    if (text.substr(at, prefix.text.size()) != prefix.text) continue;
    const std::size_t end = value_end(text, at + prefix.text.size());
    if (end - at - prefix.text.size() >= prefix.min_rest) return end - at;
  }
  return std::nullopt;
}

// A quick test before the full scan; the keys match in any letter case, the bare prefixes as written.
bool may_hold_secret(std::string_view text) {
  const auto same_letter = [](char a, char b) { return lower(a) == b; };
  for (std::string_view key_hint : {"token", "secret"}) {
    if (std::search(text.begin(), text.end(), key_hint.begin(), key_hint.end(), same_letter) != text.end()) return true;
  }
  for (std::string_view prefix : {"ya29.", "1//", "GOCSPX-"}) {
    if (text.find(prefix) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  if (!may_hold_secret(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto key = match_key(text, i)) {
      const std::size_t after_key = i + *key;
      if (auto start = value_start(text, after_key)) {
        const std::size_t end = value_end(text, *start);
        if (end > *start) {
          out.append(text.substr(i, *start - i));
          out.append(kRedactedSecret);
          i = end;
          continue;
        }
      }
      out.append(text.substr(i, *key));
      i = after_key;
      continue;
    }
    if (auto bare = match_bare(text, i)) {
      out.append(kRedactedSecret);
      i += *bare;
      continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace tessellar::executor
