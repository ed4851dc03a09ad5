/*
 * Finds out which PyTorch feature packages a conda prefix holds by reading the records in its
 * conda-meta folder. A record's name comes from its text if possible and from its file stem
 * otherwise, in lower case either way. Both the step that extends a removal list and the check for
 * leftovers rest on `present_pytorch_feature_packages`, which reads the folder afresh on each
 * call. The first therefore belongs before the removal and the second after it.
 */
#include "services/dashboard/cuda/remove_pytorch.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logs/logger.hpp"
#include "support/file_read.hpp"
#include "support/text.hpp"

namespace tessellar::cuda {

bool pytorch_feature_is_orphaned(const std::unordered_set<std::string>& installed_names) {
  // Walks the whole set because a direct lookup would be case-sensitive, and callers may pass
  // names in mixed case.
  const auto holds = [&](std::string_view wanted) {
    return std::any_of(installed_names.begin(), installed_names.end(),
                       [&](const std::string& name) { return support::equals_ignore_ascii_case(name, wanted); });
  };
  // Relies on "pytorch" being the first entry of the list. {"pytorch-cuda", "numpy"} is orphaned;
  // adding "pytorch" makes it not so, and an empty set is not orphaned either.
  if (holds(kPytorchFeaturePackages.front())) return false;
  return std::any_of(kPytorchFeaturePackages.begin() + 1, kPytorchFeaturePackages.end(), holds);
}

namespace {

namespace fs = std::filesystem;

bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Calls `visit` with the path of every file of the folder whose extension is exactly "json".
template <class Visit>
void for_each_record_file(const fs::path& conda_meta, Visit&& visit) {
  std::error_code ec;
  for (fs::directory_iterator it(conda_meta, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json") visit(it->path());
  }
}

// Gathers the lower-case names of all records that yield one; the set folds duplicates together.
std::unordered_set<std::string> record_names(const fs::path& prefix) {
  std::unordered_set<std::string> names;
  for_each_record_file(prefix / "conda-meta", [&](const fs::path& file) {
    if (auto name = conda_record_name_from_file(file)) names.insert(std::move(*name));
  });
  return names;
}

}  // namespace

std::optional<DistStem> parse_conda_dist_stem(std::string_view stem) {
  const auto build_at = stem.rfind('-');
  // A dash at position 0 must stop here: there is no room left for a name and version, and
  // `build_at - 1` below would wrap around to a search of the whole stem.
  if (build_at == std::string_view::npos || build_at == 0) return std::nullopt;
  const auto version_at = stem.rfind('-', build_at - 1);
  if (version_at == std::string_view::npos) return std::nullopt;
  // "pytorch-cuda-12.1-ha16c6d3_5" splits into "pytorch-cuda", "12.1" and "ha16c6d3_5"; splitting
  // from the right is what lets names contain dashes.
  DistStem parts{std::string(stem.substr(0, version_at)),
                 std::string(stem.substr(version_at + 1, build_at - version_at - 1)),
                 std::string(stem.substr(build_at + 1))};
  if (parts.name.empty() || parts.version.empty() || parts.build.empty()) return std::nullopt;
  // Turns away files that merely have two dashes: "my-package-notes" would give the version
  // "package".
  if (parts.version.front() < '0' || parts.version.front() > '9') return std::nullopt;
  return parts;
}

std::optional<std::string_view> scan_record_name_value(std::string_view text) {
  constexpr std::string_view key = "\"name\"";
  for (auto at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    std::size_t i = at + key.size();
    while (i < text.size() && is_json_white_space(text[i])) ++i;
    // "name" may also occur as a value or before something other than a string; such a hit is
    // skipped and the search goes on behind it.
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() && is_json_white_space(text[i])) ++i;
    if (i >= text.size() || text[i] != '"') continue;
    const std::size_t start = ++i;
    bool overrun = false;
    while (i < text.size() && text[i] != '"') {
      if (text[i] != '\\') {
        ++i;
      } else if (i + 1 < text.size()) {
        // Steps over the backslash together with the character it escapes, so an escaped quote
        // does not end the value.
        i += 2;
      } else {
        overrun = true;
        break;
      }
    }
    const std::string_view value = text.substr(start, std::min(i, text.size()) - start);
    if (!overrun && !value.empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::string> conda_record_name_from_file(const fs::path& path) {
  // An unreadable file, invalid UTF-8, a missing value and a blank value all fall through to the
  // file stem.
  if (const auto text = support::read_whole_file(path); text && support::is_valid_utf8(*text)) {
    if (const auto value = scan_record_name_value(*text)) {
      if (const auto name = support::trim_unicode(*value); !name.empty()) return support::to_ascii_lower(name);
    }
  }
  const std::string stem = path.stem().native();
  if (!support::is_valid_utf8(stem)) return std::nullopt;
  auto parts = parse_conda_dist_stem(stem);
  if (!parts) return std::nullopt;
  // For "PyTorch-2.1.0-py3.10_0.json" the stem gives "pytorch".
  return support::to_ascii_lower(parts->name);
}

bool conda_record_present(const fs::path& conda_meta, std::string_view name) {
  const std::string wanted = support::to_ascii_lower(support::trim_unicode(name));
  // A blank name matches nothing, and the folder is not read for it.
  if (wanted.empty()) return false;
  bool found = false;
  for_each_record_file(conda_meta, [&](const fs::path& file) {
    // After a match the remaining files are still visited but no longer opened. A record without a
    // name never equals `wanted`.
    if (!found) found = conda_record_name_from_file(file) == wanted;
  });
  return found;
}

std::vector<std::string> present_pytorch_feature_packages(const fs::path& prefix) {
  const auto names = record_names(prefix);
  std::vector<std::string> present;
  for (const auto feature : kPytorchFeaturePackages) {
    // An exact lookup is enough, since the record names and the list are both in lower case.
    if (names.contains(std::string(feature))) present.emplace_back(feature);
  }
  return present;
}

// `pytorch_wanted` goes only into the log line; the removals are the same either way.
void apply_pytorch_remove_bundle(std::vector<std::string>& removals, const fs::path& prefix, bool pytorch_wanted) {
  const auto present = present_pytorch_feature_packages(prefix);
  if (present.empty()) return;
  logs::info("remove_pytorch", "PyTorch conda 残件卸载 prefix={} desired={} specs={}", support::path_text(prefix),
             pytorch_wanted, support::debug_list(present));
  for (const auto& name : present) {
    // Compares whole entries, so "PyTorch" counts as listed while "pytorch=2.1" does not and the
    // bare name is added beside it.
    const bool listed = std::any_of(removals.begin(), removals.end(), [&](const std::string& entry) {
      return support::equals_ignore_ascii_case(entry, name);
    });
    if (!listed) removals.push_back(name);
  }
}

// Reads the records again, so it has to run once the removal has finished; the error names every
// package left.
error::Result<void> assert_pytorch_feature_absent(const fs::path& prefix) {
  const auto present = present_pytorch_feature_packages(prefix);
  if (present.empty()) return {};
  return error::fail(error::AppError::conda(fmt::format("卸载 PyTorch 后仍残留: {}", fmt::join(present, ", "))));
}

}  // namespace tessellar::cuda
