/*
 * Finds installed Python distributions by reading their metadata folders and runs the
 * environment's own interpreter to install packages with pip. Presence checks and the listing
 * share one walk over the site-packages folders, and compare names in normalised form because
 * metadata, catalogue and conda may spell a package differently. An install first tries to create
 * the cache folder, then locates the interpreter, then runs pip with the isolation variables. No
 * state is kept between calls, so each query reads the disk again.
 */
#include "services/dashboard/conda/catalogue/pip_sandbox.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "services/dashboard/conda/catalogue/geo_catalog.hpp"
#include "support/captured_run.hpp"
#include "support/endpoints.hpp"
#include "support/expected.hpp"
#include "support/file_read.hpp"
#include "support/file_write.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

// An unreadable file and one that is not UTF-8 give the same empty answer, which is what lets
// parse_dist_metadata move on from METADATA to PKG-INFO in both cases.
std::optional<std::string> read_utf8_file(const fs::path& path) {
  auto bytes = support::read_whole_file(path);
  if (!bytes || !support::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The trimmed rest of a line that begins with `label`.
std::optional<std::string> header_value(std::string_view line, std::string_view label) {
  // The label must start the line and match in case. "Name: GDAL" gives "GDAL", while a bare
  // "Name:" gives an empty string rather than nothing, so the caller counts the field as found.
  if (!line.starts_with(label)) return std::nullopt;
  return std::string(support::trim_unicode(line.substr(label.size())));
}

// Calls `visit` with the metadata of every distribution folder of the prefix, in walking order.
template <class Visit>
void walk_installed_dists(const fs::path& prefix, Visit&& visit) {
  for (const auto& folder : site_packages_dirs(prefix)) {
    // With an error code the iterator does not throw: a folder that is missing or cannot be listed
    // sets `ec`, the loop ends, and the walk goes on with the next folder.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!name.ends_with(".dist-info") && !name.ends_with(".egg-info")) continue;
      // An .egg-info entry can be a plain file instead of a folder; such an entry is skipped,
      // since metadata is looked up inside a folder.
      if (!support::is_valid_utf8(name) || !support::is_existing_directory(it->path())) continue;
      if (auto metadata = parse_dist_metadata(it->path())) visit(std::move(*metadata));
    }
  }
}

}  // namespace

std::string pep503_name(std::string_view name) {
  std::string normalised;
  // A separator is only remembered here and written when the next letter or digit arrives, which
  // collapses runs and drops both ends. "-Foo__.Bar-" gives "foo-bar": the first "-" finds the
  // output still empty, "__." leaves one pending mark, and the last "-" is never written. A
  // dropped character does not clear the mark. A name without ASCII letters or digits gives an
  // empty string.
  bool separator_pending = false;
  for (const char c : name) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    if (lower || upper || digit) {
      if (separator_pending && !normalised.empty()) normalised += '-';
      separator_pending = false;
      normalised += upper ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (c == '-' || c == '.' || c == '_') {
      separator_pending = true;
    }
  }
  return normalised;
}

std::vector<fs::path> site_packages_dirs(const fs::path& prefix) {
  std::vector<fs::path> folders;
  const fs::path lib = prefix / "lib";
  std::error_code ec;
  for (fs::directory_iterator it(lib, ec), end; !ec && it != end; it.increment(ec)) {
    if (support::path_text(it->path().filename()).starts_with("python"))
      folders.push_back(it->path() / "site-packages");
  }
  // This entry is added even when lib cannot be listed, so the result is never empty;
  // walk_installed_dists copes with folders that do not exist.
  folders.push_back(lib / "site-packages");
  return folders;
}

std::optional<DistMetadata> parse_dist_metadata(const fs::path& dist_folder) {
  auto text = read_utf8_file(dist_folder / "METADATA");
  // PKG-INFO is tried only when METADATA could not be read. A readable METADATA without a usable
  // name ends in no answer, not in a second attempt.
  if (!text) text = read_utf8_file(dist_folder / "PKG-INFO");
  if (!text) return std::nullopt;

  std::optional<std::string> name;
  std::optional<std::string> version;
  std::string_view rest = *text;
  // Reading stops once both fields are known, so the long description that usually follows the
  // headers is normally not scanned.
  while (!rest.empty() && !(name && version)) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack a newline; `rest` then becomes empty and the loop ends after this
    // line.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The first matching line wins, because a field already found is not looked up again.
    if (!name) name = header_value(line, "Name:");
    if (!version) version = header_value(line, "Version:");
  }
  if (!name || name->empty()) return std::nullopt;
  return DistMetadata{std::move(*name), version.value_or("")};
}

std::vector<ImportDepInfo> list_registry_pypi_dists(const fs::path& prefix,
                                                    const std::unordered_set<std::string>& conda_names) {
  std::unordered_set<std::string> conda_normalised;
  // Conda's names are normalised too, so a conda "foo_bar" hides a pip "Foo-Bar".
  for (const auto& name : conda_names) conda_normalised.insert(pep503_name(name));

  std::vector<ImportDepInfo> listed;
  std::unordered_set<std::string> seen;
  walk_installed_dists(prefix, [&](DistMetadata metadata) {
    // The PyPI distribution "torch" is the package conda calls "pytorch". Renaming it before the
    // checks below lets a conda-installed pytorch hide it. Other names are only lower-cased for
    // display and keep their separators: "Foo_Bar" is listed as "foo_bar" but compared as
    // "foo-bar".
    std::string name = pep503_name(metadata.name) == "torch" ? "pytorch" : support::to_ascii_lower(metadata.name);
    const std::string normalised = pep503_name(name);
    if (!is_pypi_only_package(name) || conda_normalised.contains(normalised)) return;
    // More than one python* folder can hold the same distribution, so only the first one met is
    // listed, with its version.
    if (!seen.insert(normalised).second) return;
    listed.push_back({std::move(name), std::move(metadata.version)});
  });
  std::stable_sort(listed.begin(), listed.end(),
                   [](const ImportDepInfo& a, const ImportDepInfo& b) { return a.name < b.name; });
  return listed;
}

namespace {

// Both the environment variable and the folder creation take the path from here, so pip is pointed
// at the folder that was created.
std::filesystem::path pip_cache_dir(const std::filesystem::path& data_root) {
  return data_root / "mamba" / "pip-cache";
}

}  // namespace

support::EnvPairs pip_isolation_env(const std::filesystem::path& data_root) {
  // PYTHONNOUSERSITE keeps the interpreter from loading the per-user site-packages, and PIP_USER=0
  // overrides a pip configuration that asks for user installs, which would land outside the
  // prefix.
  return {{"PYTHONNOUSERSITE", "1"},
          {"PIP_USER", "0"},
          {"PIP_CACHE_DIR", support::path_text(pip_cache_dir(data_root))},
          {"PYTHONPATH", ""}};
}

error::Result<std::filesystem::path> ensure_pip_cache_dir(const std::filesystem::path& data_root) {
  const std::filesystem::path folder = pip_cache_dir(data_root);
  std::error_code ec = support::create_real_folder(folder);
  if (ec) {
    return error::fail(
        error::AppError::io(fmt::format("无法创建 pip 缓存目录 {}: {}", support::path_text(folder), ec.message())));
  }
  return folder;
}

error::Result<std::filesystem::path> resolve_prefix_python(const std::filesystem::path& prefix) {
  for (const char* name : {"python", "python3"}) {
    if (auto candidate = prefix / "bin" / name; support::is_existing_file(candidate)) return candidate;
  }
  return error::fail(error::AppError::conda(fmt::format("未找到环境内 Python: {}", support::path_text(prefix))));
}

std::vector<std::string> build_pip_install_args(const std::vector<std::string>& requirements) {
  // Running pip as a module of the prefix's interpreter makes it install for that interpreter.
  // --no-input makes pip fail rather than wait for an answer nobody can give, and --index-url
  // replaces the default index with the configured one.
  std::vector<std::string> args{"-m",          "pip",
                                "install",     "--no-input",
                                "--no-user",   "--disable-pip-version-check",
                                "--index-url", support::endpoints().python_package_index};
  args.insert(args.end(), requirements.begin(), requirements.end());
  return args;
}

std::vector<std::string> build_pip_uninstall_args(const std::vector<std::string>& names) {
  // Without -y pip would ask for confirmation before removing anything.
  std::vector<std::string> args{"-m", "pip", "uninstall", "-y", "--disable-pip-version-check"};
  args.insert(args.end(), names.begin(), names.end());
  return args;
}

std::optional<std::string> dist_version_for_names(const fs::path& prefix, const std::vector<std::string>& names) {
  std::unordered_set<std::string> wanted;
  for (const auto& name : names) {
    // Names that normalise to nothing are left out; otherwise they would match a distribution
    // whose own name also normalises to nothing.
    if (auto normalised = pep503_name(name); !normalised.empty()) wanted.insert(std::move(normalised));
  }
  if (wanted.empty()) return std::nullopt;
  std::optional<std::string> version;
  walk_installed_dists(prefix, [&](DistMetadata metadata) {
    // The walk cannot be stopped early, so the `!version` test keeps the first match. A match
    // without a version stores an empty string, which still counts as installed.
    if (!version && wanted.contains(pep503_name(metadata.name))) version = std::move(metadata.version);
  });
  return version;
}

bool pip_torch_present(const fs::path& prefix) {
  return dist_version_for_names(prefix, {"torch", "pytorch"}).has_value();
}

bool pypi_dist_present(const fs::path& prefix, std::string_view name) {
  // "pytorch" is answered before the catalogue check and under both names, since the distribution
  // on disk calls itself "torch".
  if (pep503_name(name) == "pytorch") return pip_torch_present(prefix);
  if (!is_pypi_only_package(name)) return false;
  return dist_version_for_names(prefix, {std::string(name)}).has_value();
}

error::Result<void> install_pypi_packages_blocking(const fs::path& prefix, const fs::path& data_root,
                                                   const std::vector<std::string>& requirements) {
  if (requirements.empty()) return {};
  // The cache only saves downloads, so failing to create it does not stop the install.
  support::drop_result(ensure_pip_cache_dir(data_root), "pip makes do without its cache");
  auto python = resolve_prefix_python(prefix);
  if (!python) return error::fail(std::move(python.error()));
  support::SpawnOptions command;
  command.program = std::move(*python);
  command.args = build_pip_install_args(requirements);
  command.envs = pip_isolation_env(data_root);
  auto run = support::run_captured_with_input(std::move(command), "");
  // A pip that could not be started is reported apart from one that ran and exited with a non-zero
  // status; the latter carries pip's error output, converted leniently because it need not be
  // valid UTF-8.
  if (!run) return error::fail(error::AppError::conda(fmt::format("启动环境内 pip 失败: {}", run.error().detail)));
  if (run->exit_status != 0) {
    return error::fail(
        error::AppError::conda(fmt::format("pip install 失败: {}", support::lossy_utf8(run->standard_error))));
  }
  return {};
}

}  // namespace tessellar::conda
