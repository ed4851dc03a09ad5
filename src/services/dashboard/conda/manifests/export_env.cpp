/*
 * Turns one scanned environment into a YAML manifest that another machine can solve, and writes it
 * where the request asks. Both entry points first confirm that the name and the interpreter lead
 * to the same private folder, then give a scan of it to export_manifest, which builds the
 * manifest, renders it and saves it. Explicitly requested packages are preferred; when none pass
 * the filters, the installed conda packages take their place. Maps keyed by lower-case name remove
 * duplicates and give the output its bytewise order, so equal scans yield equal lists.
 */
#include "services/dashboard/conda/manifests/export_env.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "logs/logger.hpp"
#include "services/dashboard/conda/catalogue/channel_names.hpp"
#include "services/dashboard/conda/catalogue/geo_catalog.hpp"
#include "services/dashboard/conda/discovery/env_prefix_scan.hpp"
#include "services/dashboard/conda/environments/private_env_guard.hpp"
#include "services/dashboard/conda/manifests/export_file.hpp"
#include "services/dashboard/conda/manifests/portable_env_manifest.hpp"
#include "support/build_platform.hpp"
#include "support/json_record.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kExportEnvLog = "export_env";
// What the scanner reports for an environment without a python record.
constexpr std::string_view kUnknownPythonVersion = "unknown";

// Packages of one platform only (its compilers, linkers, SDKs, system runtimes) and the solver's
// markers; an environment on another platform gets its own. Libraries published for several
// platforms (libgcc, libgomp, libcxx) are ordinary packages, as are the portable compiler
// packages (c-compiler, cxx-compiler) that pull in each platform's own.
constexpr std::array<std::string_view, 34> kRuntimeNames = {
    "vc",
    "ucrt",
    "ld64",
    "tapi",
    "msys2",
    "vswhere",
    "cctools",
    "vs_runtime",
    "python_abi",
    "compiler-rt",
    "vc14_runtime",
    "clang_osx-64",
    "_openmp_mutex",
    "clangxx_osx-64",
    "clang_osx-arm64",
    "clangxx_osx-arm64",
    "compiler-rt_osx-64",
    "compiler-rt_osx-arm64",
    "libgcc-ng",
    "libstdcxx",
    "libstdcxx-ng",
    "_libgcc_mutex",
    "sysroot_linux-64",
    "sysroot_linux-aarch64",
    "kernel-headers_linux-64",
    "kernel-headers_linux-aarch64",
    "gcc_linux-64",
    "gxx_linux-64",
    "gfortran_linux-64",
    "binutils_linux-64",
    "gcc_linux-aarch64",
    "gxx_linux-aarch64",
    "gfortran_linux-aarch64",
    "binutils_linux-aarch64",
};
// Matched against the start of the lower-cased name, so that "ld_impl_linux-64" and "__glibc" are
// dropped without entries of their own in the list above.
constexpr std::array<std::string_view, 5> kRuntimePrefixes = {"__", "vs20", "m2w64-", "msys2-", "ld_impl_"};
// requested_spec values that name no request.
constexpr std::array<std::string_view, 5> kEmptySpecs = {"*", "none", "null", "invalid", "__unknown__"};

using error::refuse_conda;

// all_of is true for an empty range, so the separate test is what keeps an empty part from
// counting as a number.
bool is_ascii_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The length is tested first, so the slice has as many characters as the prefix and a shorter text
// is a plain mismatch.
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && support::equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::string trimmed(std::string_view text) { return std::string(support::trim_unicode(text)); }

std::string lower_trimmed(std::string_view text) { return support::to_ascii_lower(support::trim_unicode(text)); }

// The version a requested spec pins after the package's name ("numpy>=1.20,<2" gives 1.20);
// empty when the spec does not begin with the name or pins nothing.
std::string version_from_spec(std::string_view name, std::string_view spec) {
  if (!starts_with_ignore_ascii_case(spec, name)) return {};
  std::string_view rest = spec.substr(name.size());
  // A bare name such as "numpy" leaves nothing to find and gives npos; min brings that down to the
  // length, because removing more than the view holds is undefined.
  rest.remove_prefix(std::min(rest.find_first_not_of("\t !<=>~"), rest.size()));
  // Cuts at the next constraint, alternative or build: both "numpy>=1.20,<2" and "numpy 1.20
  // py39_0" leave "1.20" here.
  rest = rest.substr(0, rest.find_first_of(" ,<=>|"));
  rest = support::trim_unicode(rest);
  // Trailing stars go, so "1.20*" gives "1.20". When only stars are left, find_last_not_of returns
  // npos, and npos + 1 wraps to 0, which empties the text.
  rest = rest.substr(0, rest.find_last_not_of('*') + 1);
  return portable_version_for(name, rest);
}

// The explicitly requested packages of the conda-meta records, by lower-case name.
std::map<std::string, PortableDep> requested_dependencies(const std::vector<RequestedSpec>& requests,
                                                          const std::vector<CondaPackageInfo>& scanned) {
  std::map<std::string, PortableDep> requested;
  std::unordered_map<std::string, const CondaPackageInfo*> installed;
  // The pointers refer to elements of `scanned`, which outlives this map and is not changed
  // meanwhile. Of two packages with one name, the later is kept.
  for (const auto& package : scanned) installed.insert_or_assign(support::to_ascii_lower(package.name), &package);

  // In the records' file-name order, so that which of two records of one name wins does not
  // depend on the file system.
  for (const auto& request : requests) {
    const auto name = support::to_ascii_lower(request.name);
    if (should_skip_package(name) || is_pypi_only_package(name)) continue;
    // The whole spec has to equal one of these words for the package to be dropped; "numpy *" is
    // not such a word and stays.
    if (std::ranges::find(kEmptySpecs, support::to_ascii_lower(request.spec)) != kEmptySpecs.end()) continue;
    std::string version;
    // The installed version goes before the requested one: with "numpy>=1.20" requested and 1.26.4
    // installed, the pin is 1.26.4. The spec is consulted only when the scan has no such package
    // or no version for it.
    if (const auto found = installed.find(name); found != installed.end()) {
      version = portable_version_for(name, found->second->version);
    }
    if (version.empty()) version = version_from_spec(name, request.spec);
    requested.insert_or_assign(name, PortableDep{name, std::move(version)});
  }
  return requested;
}

// Every installed conda package but the runtimes and what pip installed, by lower-case name.
std::map<std::string, PortableDep> soft_pinned_dependencies(const std::vector<CondaPackageInfo>& scanned) {
  std::map<std::string, PortableDep> pinned;
  for (const auto& package : scanned) {
    auto name = lower_trimmed(package.name);
    if (should_skip_package(name) || is_pypi_only_package(name)) continue;
    // What pip installed may bear an ordinary name that the filter above lets through; its channel
    // is what keeps it out of the conda pins.
    if (support::equals_ignore_ascii_case(package.channel, "pypi")) continue;
    auto version = portable_version_for(name, package.version);
    pinned.insert_or_assign(name, PortableDep{name, std::move(version)});
  }
  return pinned;
}

// python pinned to the environment's major.minor, first; the rest by name, bytewise.
std::vector<PortableDep> ordered_dependencies(std::map<std::string, PortableDep> chosen, const std::string& python_mm) {
  // The scanned interpreter version overrides the one from the package record or spec, which
  // serves only when the scan gave none. A scan of 3.11.9 therefore pins 3.11.
  if (const auto python = chosen.find("python"); python != chosen.end()) {
    python->second.version = python_mm.empty() ? normalize_python_mm(python->second.version) : python_mm;
  } else if (!python_mm.empty()) {
    // An environment whose requests do not mention python still gets the pin; otherwise the solver
    // on the target could choose another minor version.
    chosen.emplace("python", PortableDep{"python", python_mm});
  }
  std::vector<PortableDep> ordered;
  if (const auto python = chosen.find("python"); python != chosen.end()) ordered.push_back(python->second);
  for (auto& [name, dep] : chosen) {
    // python already stands first. The two functions that fill the map have filtered the runtimes
    // before, so for their maps the last test removes nothing more.
    if (name.empty() || name == "python" || should_skip_package(name)) continue;
    ordered.push_back(std::move(dep));
  }
  return ordered;
}

// The PyPI-only packages with their full installed versions, by name.
std::vector<PortableDep> pip_dependencies(const std::vector<CondaPackageInfo>& scanned) {
  std::map<std::string, PortableDep> pip;
  for (const auto& package : scanned) {
    auto name = lower_trimmed(package.name);
    if (!is_pypi_only_package(name)) continue;
    // Unlike a conda pin, this keeps the local part, so "2.1.0+cu121" stays whole; the import
    // reads the PyTorch build from that label.
    pip.insert_or_assign(name, PortableDep{name, trimmed(package.version)});
  }
  std::vector<PortableDep> entries;
  for (auto& [name, dep] : pip) entries.push_back(std::move(dep));
  return entries;
}

// conda-forge leads the list even when no package came from it. The others follow in the order of
// their first package, each once, and a channel for which portable_channel gives nothing is left
// out.
std::vector<std::string> portable_channels(const std::vector<CondaPackageInfo>& scanned) {
  std::vector<std::string> channels = {"conda-forge"};
  for (const auto& package : scanned) {
    auto channel = portable_channel(package.channel);
    if (channel && std::ranges::find(channels, *channel) == channels.end()) channels.push_back(std::move(*channel));
  }
  return channels;
}

PortableEnvManifest build_manifest(const CondaEnvironmentInfo& env) {
  auto chosen = requested_dependencies(env.requested_specs, env.packages);
  // Read before the fallback fills the map, so that the flag tells which source supplied the list.
  // Requests that were all filtered out count as no requests.
  const bool requested_only = !chosen.empty();
  if (!requested_only) chosen = soft_pinned_dependencies(env.packages);
  // The scanner's placeholder is no version a target machine could solve for.
  const std::string python_mm =
      env.python_version == kUnknownPythonVersion ? std::string() : normalize_python_mm(env.python_version);
  return PortableEnvManifest{
      .name = sanitize_yml_env_name(env.name),
      .channels = portable_channels(env.packages),
      .dependencies = ordered_dependencies(std::move(chosen), python_mm),
      .pip_dependencies = pip_dependencies(env.packages),
      .source_platform = std::string(support::kCondaPlatform),
      .python_version = python_mm,
      .requested_only = requested_only,
  };
}

// The trimmed output path as given, else a free name in Downloads when asked, else nowhere.
std::optional<fs::path> export_target(const ExportEnvPayload& payload, const std::string& suggested) {
  // A path of blanks alone counts as absent and falls through to the Downloads choice. A given
  // path is used as it stands, without a search for a free name.
  if (payload.output_path) {
    if (const auto path = support::trim_unicode(*payload.output_path); !path.empty())
      return fs::path(std::string(path));
  }
  if (!payload.save_to_downloads.value_or(false)) return std::nullopt;
  // The split is at the last dot: "geo.environment.yml" gives the stem "geo.environment" and the
  // extension "yml", so a second copy is called "geo.environment-2.yml".
  const fs::path name(suggested);
  auto stem = name.stem().string();
  auto extension = name.extension().string();
  // downloads_target puts the dot in itself, so the one that extension() includes has to go.
  if (!extension.empty()) extension.erase(0, 1);
  if (stem.empty() || !support::is_valid_utf8(stem)) stem = "environment";
  if (extension.empty() || !support::is_valid_utf8(extension)) extension = "yml";
  return downloads_target(stem, extension);
}

// The scanned environment's manifest, written where the payload asks.
error::Result<ExportEnvResult> export_manifest(const ExportEnvPayload& payload, const CondaEnvironmentInfo& env,
                                               const shell::Opener& opener) {
  const auto manifest = build_manifest(env);
  // Counted at full width for the log; the result's 32-bit field gets a clamped value, because a
  // plain cast would wrap around.
  const auto package_count = manifest.dependencies.size() + manifest.pip_dependencies.size();
  ExportEnvResult result{
      .yaml = render_environment_yml_inner(manifest, true),
      .env_name = manifest.name,
      .source_platform = manifest.source_platform,
      .package_count =
          static_cast<std::uint32_t>(std::min<std::size_t>(package_count, std::numeric_limits<std::uint32_t>::max())),
      .channels = manifest.channels,
      .requested_only = manifest.requested_only,
      .output_path = std::nullopt,
      .suggested_filename = fmt::format("{}.environment.yml", sanitize_yml_env_name(manifest.name)),
  };
  // A failed write fails the whole export, even though the YAML is ready. output_path is set only
  // after the write, so its presence means that the file was written.
  if (const auto target = export_target(payload, result.suggested_filename)) {
    if (auto written = write_and_reveal(*target, result.yaml, "environment.yml", opener); !written) {
      return error::fail(std::move(written.error()));
    }
    result.output_path = support::path_text(*target);
  }
  logs::info(kExportEnvLog, "已导出可移植环境 name={} packages={} requested_only={} platform={} out={}", manifest.name,
             package_count, manifest.requested_only, manifest.source_platform,
             support::debug_optional(result.output_path));
  return result;
}

}  // namespace

// The checks build on one another: the validated name is what the folder must be called, and the
// folder is what the interpreter must lie in. The first refusal is passed on unchanged, before
// anything is scanned.
error::Result<fs::path> resolve_export_target(const ExportEnvPayload& payload) {
  auto name = validate_env_name(payload.env_name, EnvOperation::Export);
  if (!name) return error::fail(std::move(name.error()));
  const auto python = support::trim_unicode(payload.python_path);
  if (python.empty()) return refuse_conda("pythonPath 不能为空，仅允许导出已确认的沙箱环境");
  auto prefix = resolve_private_env_prefix(*name, python, EnvOperation::Export);
  if (!prefix) return error::fail(std::move(prefix.error()));
  // Inferring the folder also accepts an interpreter lying directly in it, and does not tell where
  // a link leads. This check demands the folder's bin, with the link followed when it resolves.
  if (auto belongs = assert_python_belongs_to_prefix(python, *prefix, EnvOperation::Export); !belongs) {
    return error::fail(std::move(belongs.error()));
  }
  return prefix;
}

bool should_skip_package(std::string_view name) {
  // Only letter case is evened out here; a blank before the name would defeat both lists, so names
  // from outside need trimming first.
  const auto lowered = support::to_ascii_lower(name);
  if (std::ranges::find(kRuntimeNames, lowered) != kRuntimeNames.end()) return true;
  return std::ranges::any_of(kRuntimePrefixes,
                             [&](std::string_view prefix) { return std::string_view(lowered).starts_with(prefix); });
}

// The name is compared as given, so it must come in lower case: "Python" would keep its full
// version instead of being cut to major.minor.
std::string portable_version_for(std::string_view name, std::string_view version) {
  const auto text = support::trim_unicode(version);
  if (text.empty()) return {};
  if (name == "python") return normalize_python_mm(text);
  // Without a "+" find returns npos and substr takes everything: "2.1.0+cu121" becomes "2.1.0",
  // while "1.26.4" stays as it is.
  return trimmed(text.substr(0, text.find('+')));
}

std::string normalize_python_mm(std::string_view text) {
  std::string_view rest = support::trim_unicode(text);
  while (rest.starts_with("python=")) rest.remove_prefix(std::string_view("python=").size());
  // Trimmed again because blanks may follow the removed prefix, as in "python= 3.11"; a bare
  // "python=" ends up empty and pins nothing.
  rest = support::trim_unicode(rest);
  if (rest.empty()) return {};
  const auto dot = rest.find('.');
  if (dot != std::string_view::npos) {
    const auto major = rest.substr(0, dot);
    const auto after = rest.substr(dot + 1);
    // For "3.11.9" the major part is "3", the text after the first dot "11.9" and the minor part
    // "11". Whatever follows the second dot is ignored, so "3.12.*" gives "3.12".
    const auto minor = after.substr(0, after.find('.'));
    if (is_ascii_digits(major) && is_ascii_digits(minor)) return fmt::format("{}.{}", major, minor);
    const bool digits_and_dots = std::ranges::all_of(rest, [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
    if (digits_and_dots) return fmt::format("{}.{}", major, minor);
  }
  // Text such as "3" or "3.11rc1" arrives here and is passed on as it is, since it has no minor
  // part made of digits alone.
  return std::string(rest);
}

std::string sanitize_yml_env_name(std::string_view text) {
  const auto name = support::trim_unicode(text);
  if (name.empty()) return "tessellar_env";
  std::string sanitized;
  // The letter goes in before the filter runs, so "3d map" becomes "e3d_map".
  if (name.front() >= '0' && name.front() <= '9') sanitized += 'e';
  for (const char c : name) {
    // The test is made byte by byte. No byte of a non-ASCII UTF-8 character falls in these ranges,
    // so such characters vanish whole: "地图 env" gives "_env".
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (kept) {
      sanitized += c;
    } else if (c == ' ') {
      sanitized += '_';
    }
  }
  // A name made only of dropped characters, such as "地图", leaves nothing and gets the same default
  // as a blank one.
  return sanitized.empty() ? "tessellar_env" : sanitized;
}

error::Result<ExportEnvResult> export_portable_environment(const ExportEnvPayload& payload,
                                                           const shell::Opener& opener) {
  auto prefix = resolve_export_target(payload);
  if (!prefix) return error::fail(std::move(prefix.error()));
  auto env = scan_environment_prefix(*prefix);
  if (!env) return error::fail(std::move(env.error()));
  return export_manifest(payload, *env, opener);
}

error::Result<ExportEnvResult> export_scanned_environment(const ExportEnvPayload& payload,
                                                          const CondaEnvironmentInfo& scanned,
                                                          const shell::Opener& opener) {
  // The payload is checked even with a scan in hand: this settles which folder it means, and the
  // comparison below needs that folder.
  auto prefix = resolve_export_target(payload);
  if (!prefix) return error::fail(std::move(prefix.error()));
  // A scan of another folder than the one the payload names is no scan of this environment.
  if (infer_env_prefix_from_python(scanned.python_path) == *prefix) return export_manifest(payload, scanned, opener);
  // A scan whose interpreter yields no folder compares unequal as well, and so does another
  // spelling of the same path; either costs a fresh scan and is no error.
  auto env = scan_environment_prefix(*prefix);
  if (!env) return error::fail(std::move(env.error()));
  return export_manifest(payload, *env, opener);
}

}  // namespace tessellar::conda

// The quoted names are the JSON keys that callers send and receive, here and in the record below.
// Changing one breaks those callers, while the C++ members can be renamed freely.
TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::ExportEnvPayload, field("envName", &R::env_name),
                            field("pythonPath", &R::python_path), field("outputPath", &R::output_path),
                            field("saveToDownloads", &R::save_to_downloads).or_default());

TESSELLAR_JSON_RECORD(tessellar::conda::ExportEnvResult, field("yaml", &R::yaml), field("envName", &R::env_name),
                      field("sourcePlatform", &R::source_platform), field("packageCount", &R::package_count),
                      field("channels", &R::channels), field("requestedOnly", &R::requested_only),
                      field("outputPath", &R::output_path), field("suggestedFilename", &R::suggested_filename));
