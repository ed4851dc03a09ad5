/*
 * Turns the raw lines of a manifest into one that can be solved on this machine, along with the
 * warnings the user should see. parse_and_sanitize checks the export marker, parses the body and
 * hands it to sanitize_raw_env, whose steps share one Cleaning that gathers packages, warnings and
 * flags. Channels and pip packages have to pass whitelists, conda items lose their build strings,
 * and Python is settled on a supported version. Unusable items are dropped with a warning and the
 * work goes on; having no conda package left, an unsupported Python or an invalid override name
 * ends it with an error.
 */
#include "services/dashboard/conda/manifests/manifest_sanitize.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "services/dashboard/conda/catalogue/channel_names.hpp"
#include "services/dashboard/conda/catalogue/geo_catalog.hpp"
#include "services/dashboard/conda/catalogue/pip_sandbox.hpp"
#include "services/dashboard/conda/environments/add_conda.hpp"
#include "services/dashboard/conda/environments/env_name_rule.hpp"
#include "services/dashboard/conda/manifests/export_env.hpp"
#include "support/build_platform.hpp"
#include "support/text.hpp"

namespace tessellar::conda {
namespace {

using error::AppError;

constexpr std::string_view kDefaultPython = "3.11";
// Two-part versions, because settle_python also uses them as prefixes of longer ones.
constexpr std::string_view kImportPythonVersions[] = {"3.10", "3.11", "3.12"};
constexpr std::string_view kFallbackEnvName = "imported";
constexpr std::size_t kMaxPipVersionBytes = 64;

using error::refuse_conda;

std::string trimmed_text(std::string_view text) { return std::string(support::trim_unicode(text)); }

template <class List>
bool listed(const List& list, std::string_view value) {
  return std::ranges::find(list, value) != std::ranges::end(list);
}

bool is_blank(const support::Character& c) { return support::trim_unicode(c.bytes).empty(); }

bool has_blank(std::string_view text) {
  return std::ranges::any_of(support::characters(text), [](const auto& c) { return is_blank(c); });
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_pip_version(std::string_view version) {
  // The allowed characters admit a local version such as 2.3.1+cu121 but no "*", "," or ";", so a
  // wildcard, a second constraint or an environment marker behind the pin makes the item fail.
  return !version.empty() && version.size() <= kMaxPipVersionBytes && std::ranges::all_of(version, [](char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == '_';
  });
}

bool is_whitelisted_pip_name(std::string_view name) { return is_safe_search_query(name) && is_pypi_only_package(name); }

// Everything the cleaning collects on its way.
struct Cleaning {
  std::vector<std::string> warnings;
  // Version by lower-case name, empty when none was given or it was cut off. There is one entry
  // per name, so a later line replaces an earlier one.
  std::map<std::string, std::string> conda;
  // In manifest order, including conda items that were moved over to pip; repeats are kept.
  std::vector<PortableDep> pip;
  bool builds_stripped = false;

  template <class... Args>
  void warn(fmt::format_string<Args...> format, Args&&... args) {
    warnings.push_back(fmt::format(format, std::forward<Args>(args)...));
  }
};

std::vector<std::string> whitelisted_channels(const std::vector<std::string>& raw, Cleaning& cleaning) {
  // Seeding the list puts conda-forge first even when the manifest names it later or not at all,
  // and the duplicate test below then skips its own entry.
  std::vector<std::string> channels{"conda-forge"};
  for (const auto& entry : raw) {
    std::string channel = normalize_channel_name(entry);
    if (channel.empty()) continue;
    if (!listed(kPortableChannels, channel)) {
      cleaning.warn("已丢弃非白名单通道: {}", channel);
    } else if (!listed(channels, channel)) {
      channels.push_back(std::move(channel));
    }
  }
  return channels;
}

// The name and version of a conda item such as numpy=1.26.4=py311h0 or numpy>=1.20.
struct CondaItem {
  std::string name;
  std::string version;
  // True when a build or a constraint was cut off; it ends up in builds_stripped and its warning.
  bool stripped = false;
};

CondaItem read_conda_item(std::string_view spec) {
  std::vector<std::string_view> pieces;
  // "numpy=1.26.4=py311h0" gives three pieces: the name, the version and a build that is not used
  // further. In the last round no "=" is found, and the oversized length simply reaches the end of
  // the text.
  for (std::size_t start = 0;;) {
    const auto equals = spec.find('=', start);
    pieces.push_back(spec.substr(start, equals - start));
    if (equals == std::string_view::npos) break;
    start = equals + 1;
  }
  const std::string candidate = support::to_ascii_lower(support::trim_unicode(pieces.front()));
  // "numpy>=1.20" was split at the "=", so the first piece is "numpy>" and still carries its
  // operator; "numpy <2" carries a blank. From such an item only the name survives, and the
  // version is left to the solver.
  if (has_blank(candidate) || candidate.find_first_of("!*<>|~") != std::string::npos) {
    std::size_t end = candidate.size();
    for (const auto& c : support::characters(candidate)) {
      if (is_blank(c) || std::string_view("!,<=>|~").find(c.bytes.front()) != std::string_view::npos) {
        // Each character is a view into candidate, so the pointer difference is a byte offset,
        // correct after multi-byte characters too. The candidate must not change while it is being
        // walked.
        end = static_cast<std::size_t>(c.bytes.data() - candidate.data());
        break;
      }
    }
    return {support::to_ascii_lower(support::trim_unicode(std::string_view(candidate).substr(0, end))), "", true};
  }
  CondaItem item{candidate, "", pieces.size() >= 3};
  if (pieces.size() == 1) return item;
  const std::string_view version = support::trim_unicode(pieces[1]);
  // A local suffix is cut, so 2.3.1+cu121 becomes 2.3.1. Without a "+" the search gives npos and
  // the whole version stays.
  item.version =
      item.name == "python" ? normalize_python_mm(version) : trimmed_text(version.substr(0, version.find('+')));
  return item;
}

void clean_conda_line(const std::string& text, Cleaning& cleaning) {
  const std::string spec = unquote(text);
  // URLs and package files are not name=version specs, and read_conda_item would split them into a
  // meaningless name.
  if (spec.empty() || spec.find("://") != std::string::npos || spec.ends_with(".conda") || spec.ends_with(".tar.bz2")) {
    return cleaning.warn("已跳过无法识别的依赖: {}", text);
  }
  CondaItem item = read_conda_item(spec);
  // Set before the item is judged, so a build cut from a package that is dropped below counts as
  // well.
  if (item.stripped) cleaning.builds_stripped = true;
  if (!item.name.empty() && should_skip_package(item.name)) return cleaning.warn("已剔除平台专属包: {}", item.name);
  if (!is_safe_search_query(item.name)) return cleaning.warn("已跳过非法包名: {}", item.name);
  if (is_pypi_only_package(item.name)) {
    // The warning has to come before the moves below, after which the name can no longer be relied
    // on.
    cleaning.warn("已将 {} 从 conda 段改走 pip 白名单", item.name);
    cleaning.pip.push_back({std::move(item.name), std::move(item.version)});
    return;
  }
  cleaning.conda.insert_or_assign(std::move(item.name), std::move(item.version));
}

// PyTorch's pip distribution "torch" under its catalogue name "pytorch"; other names unchanged.
std::string catalogue_pip_name(std::string name) { return pep503_name(name) == "torch" ? "pytorch" : name; }

// A pip item worth installing: a whitelisted name, bare or pinned with "==".
std::optional<PortableDep> read_pip_item(std::string_view text) {
  const std::string p = unquote(text);
  const std::string l = support::to_ascii_lower(p);
  // Direct URLs, repository references, editable installs, extras such as requests[socks] and
  // anything containing a blank are refused before the name is read.
  if (p.empty() || l.find("://") != std::string::npos || l.find("git+") != std::string::npos || l.starts_with("-e") ||
      l.find('[') != std::string::npos || has_blank(p)) {
    return std::nullopt;
  }
  // "torch==2.3.1+cu121" becomes pytorch with version 2.3.1+cu121: unlike a conda item, a pip pin
  // keeps its local suffix. The whitelist is then asked about the catalogue name, not the one
  // written.
  if (const auto pin = p.find("=="); pin != std::string::npos) {
    PortableDep dep{
        catalogue_pip_name(support::to_ascii_lower(support::trim_unicode(std::string_view(p).substr(0, pin)))),
        trimmed_text(std::string_view(p).substr(pin + 2))};
    if (!is_whitelisted_pip_name(dep.name) || !is_pip_version(dep.version)) return std::nullopt;
    return dep;
  }
  const std::string name = catalogue_pip_name(l);
  // No "==" is left at this point, so an operator here means a range or a reference. The item is
  // dropped rather than installed without its constraint.
  if (p.find_first_of("!*<=>@~") != std::string::npos || !is_whitelisted_pip_name(name)) return std::nullopt;
  return PortableDep{name, ""};
}

void clean_pip_line(const std::string& text, Cleaning& cleaning) {
  if (auto dep = read_pip_item(text)) return cleaning.pip.push_back(std::move(*dep));
  cleaning.warn("已丢弃未在白名单中的 pip 依赖: {}", text);
}

error::Result<std::string> settle_python(Cleaning& cleaning) {
  const auto entry = cleaning.conda.find("python");
  // A python entry without a usable version is treated like a missing one and gets the default.
  const std::string version = entry != cleaning.conda.end() ? normalize_python_mm(entry->second) : std::string();
  if (version.empty()) {
    cleaning.warn("清单未指定 python，默认使用 {}", kDefaultPython);
    return std::string(kDefaultPython);
  }
  if (listed(kImportPythonVersions, version)) return version;
  for (const auto supported : kImportPythonVersions) {
    // Only a longer version can match, so 3.1 is not taken for 3.10, while 3.11.9 would become
    // 3.11.
    if (version.size() > supported.size() && version.starts_with(supported)) {
      cleaning.warn("Python {} 已规范为 {}", version, supported);
      return std::string(supported);
    }
  }
  return refuse_conda(
      fmt::format("不支持的 Python 版本 '{}'，可选: {}", version, fmt::join(kImportPythonVersions, ", ")));
}

// "python" first, then by name in byte order.
std::vector<PortableDep> ordered_conda(std::map<std::string, std::string> conda) {
  std::vector<PortableDep> ordered;
  // Extracting the node hands over the key and keeps the loop below from listing python twice. If
  // there is none, the node is empty and the list starts with the first name.
  if (auto python = conda.extract("python")) ordered.push_back({std::move(python.key()), std::move(python.mapped())});
  for (auto& [name, version] : conda) ordered.push_back({name, std::move(version)});
  return ordered;
}

// A name proposed for an invalid manifest name: lower-case letters, digits and "_", at most
// ten, not led by a digit.
std::string candidate_env_name(std::string_view original) {
  // With the limit of ten, "2024-Mon Env" is collected as "2024_mon_e", and losing its leading
  // digits makes it "_mon_e". The digits go after the limit has been applied, so they use up room.
  // Letters outside ASCII are left out, and a name made only of those falls back to "imported".
  std::string candidate;
  for (const auto& c : support::characters(original)) {
    if (candidate.size() >= kMaxEnvNameBytes) break;
    const char first = c.bytes.front();
    if (c.bytes.size() == 1 && (is_ascii_alpha(first) || is_ascii_digit(first) || first == '_')) {
      candidate += support::to_ascii_lower(c.bytes);
    } else if (first == '-' || is_blank(c)) {
      candidate += '_';
    }
  }
  candidate.erase(0, std::min(candidate.find_first_not_of("0123456789"), candidate.size()));
  return candidate.empty() ? std::string(kFallbackEnvName) : candidate;
}

struct SettledName {
  std::string name;
  // False when the name is just a proposal, which the user has to confirm or replace before
  // importing.
  bool valid = false;
};

error::Result<SettledName> settle_env_name(const std::string& original, const std::optional<std::string>& override,
                                           Cleaning& cleaning) {
  // A non-blank override wins, and one that breaks the rule is an error, not a reason to fall back
  // to the manifest's name. A blank one counts as absent.
  if (const auto requested = override ? support::non_blank_trimmed(*override) : std::nullopt) {
    auto name = validate_sandbox_env_name(*requested);
    if (!name) return error::fail(std::move(name.error()));
    if (!original.empty() && original != *name) cleaning.warn("环境名已覆盖为 '{}'（原清单: '{}'）", *name, original);
    return SettledName{std::move(*name), true};
  }
  // A missing name gets the fallback but stays marked invalid, so it is not adopted silently.
  if (original.empty()) return SettledName{std::string(kFallbackEnvName), false};
  if (validate_sandbox_env_name(original)) return SettledName{original, true};
  std::string candidate = candidate_env_name(original);
  cleaning.warn("原环境名 '{}' 不符合沙箱规则，建议覆盖为合法名称（候选: '{}'）", original, candidate);
  return SettledName{std::move(candidate), false};
}

}  // namespace

error::Result<std::string> validate_sandbox_env_name(std::string_view name) {
  return validate_env_name(name, EnvOperation::Import);
}

error::Result<SanitizedImport> sanitize_raw_env(RawEnvYml raw, const std::optional<std::string>& env_name_override) {
  Cleaning cleaning;
  if (raw.prefix_seen) cleaning.warn("已忽略 prefix 字段（导入始终写入 Tessellar 沙箱）");
  std::vector<std::string> channels = whitelisted_channels(raw.channels, cleaning);
  for (const auto& line : raw.dependencies) {
    if (line.origin == RawDepLine::Origin::CondaLine) {
      clean_conda_line(line.text, cleaning);
    } else {
      clean_pip_line(line.text, cleaning);
    }
  }
  // Looks at the collected pip list, so a conda item moved over to pip keeps this false even when
  // every line of the pip block was dropped.
  const bool pip_section_dropped = raw.pip_section_seen && cleaning.pip.empty();
  if (pip_section_dropped) cleaning.warn("已丢弃 pip 依赖段（仅支持注册表白名单包）");
  // Has to run before python is put in below, since the default Python would otherwise make an
  // empty list look installable.
  if (cleaning.conda.empty()) return refuse_conda("清洗后没有任何可安装的 conda 依赖");

  auto python = settle_python(cleaning);
  if (!python) return error::fail(std::move(python.error()));
  // From here on the map holds python with a supported version, whether it was given, shortened or
  // defaulted.
  cleaning.conda.insert_or_assign("python", *python);

  std::string original = trimmed_text(raw.name);
  auto name = settle_env_name(original, env_name_override, cleaning);
  if (!name) return error::fail(std::move(name.error()));
  if (cleaning.builds_stripped) cleaning.warn("已剥离 build / 硬钉，改为 name=version 以便跨平台求解");
  // The manifest built below carries this machine's platform, and the one it was exported on
  // survives only as the hint.
  if (raw.source_platform_hint && *raw.source_platform_hint != support::kCondaPlatform) {
    cleaning.warn("源平台为 {}，当前为 {}，将按本机重新下载原生库", *raw.source_platform_hint, support::kCondaPlatform);
  }

  // Built last, because the warnings and package lists are moved out of the cleaning and nothing
  // may be added to them afterwards.
  return SanitizedImport{
      .manifest =
          {
              .name = std::move(name->name),
              .channels = std::move(channels),
              .dependencies = ordered_conda(std::move(cleaning.conda)),
              .pip_dependencies = std::move(cleaning.pip),
              .source_platform = std::string(support::kCondaPlatform),
              .python_version = std::move(*python),
              .requested_only = false,
          },
      .warnings = std::move(cleaning.warnings),
      .original_name = std::move(original),
      .source_platform_hint = std::move(raw.source_platform_hint),
      .name_valid_for_sandbox = name->valid,
      .pip_section_dropped = pip_section_dropped,
      .builds_stripped = cleaning.builds_stripped,
  };
}

error::Result<SanitizedImport> parse_and_sanitize(std::string_view text,
                                                  const std::optional<std::string>& env_name_override) {
  // The marker comes first, so a foreign file is refused for lacking it and not for whatever its
  // body fails to parse.
  if (auto marked = check_export_marker(text); !marked) return error::fail(std::move(marked.error()));
  auto raw = parse_env_yml_lines(text);
  if (!raw) return error::fail(std::move(raw.error()));
  return sanitize_raw_env(std::move(*raw), env_name_override);
}

}  // namespace tessellar::conda
