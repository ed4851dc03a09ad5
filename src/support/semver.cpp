/*
 * Parses version text strictly and orders the results. Parsing cuts the build metadata off first,
 * then the pre-release, and what remains must be three plain numbers. Both comparisons share one
 * identifier-by-identifier list comparison, which the pre-release and the build metadata go
 * through alike.
 */
#include "support/semver.hpp"

#include <charconv>

namespace tessellar::support {
namespace {

bool is_numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // "0" passes but "01" does not; a number too large for 64 bits is refused by from_chars below.
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Running one step past the end pushes the last part too. Empty parts are kept, so "a..b" gives
  // "a", "", "b" and the callers can refuse the empty one.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == separator) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool valid_identifier(std::string_view id) {
  return !id.empty() && id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ==
                            std::string_view::npos;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_num = is_numeric(a), b_num = is_numeric(b);
  if (a_num && b_num) {
    // Comparing digits as text avoids any overflow: without leading zeros the longer number is the
    // larger, so "10" ranks above "9". Build identifiers may have leading zeros, and there the
    // length keeps "1" and "01" apart.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers sort first
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Identifier by identifier; a list that is a prefix of the other ranks lower.
template <class List>
int compare_identifier_lists(const List& a, const List& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (int c = compare_identifiers(a[i], b[i])) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The plus goes first because metadata may itself contain a dash: "1.2.3+a-b" has no
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    for (auto id : split(version.build, '.')) {
      if (!valid_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-x-y" has the
  // single identifier "x-y".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // Leading zeros are refused only in purely numeric identifiers: "01" fails, "0a" passes.
      if (!valid_identifier(id) || (is_numeric(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      version.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A release outranks every pre-release of the same version.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  return compare_identifier_lists(a.pre_release, b.pre_release);
}

int compare_versions_and_builds(const SemanticVersion& a, const SemanticVersion& b) {
  if (int c = compare_versions(a, b)) return c;
  const auto builds = [](const std::string& build) {
    // Splitting an empty text would give one empty identifier, which ranks above a numeric one
    // such as "5". An empty list ranks below any metadata.
    return build.empty() ? std::vector<std::string_view>{} : split(build, '.');
  };
  return compare_identifier_lists(builds(a.build), builds(b.build));
}

}  // namespace tessellar::support
