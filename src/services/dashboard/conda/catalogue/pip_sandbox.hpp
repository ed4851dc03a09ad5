#pragma once

// What the system knows of pip inside an environment: how a package name is normalised and how
// the installed Python distributions are found through their metadata folders in
// site-packages. Nothing here keeps state; the functions that read folders block their thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error/app_error.hpp"
#include "support/child_process.hpp"

namespace tessellar::conda {

// The normalised form of a Python package name: ASCII letters lower-cased, digits kept, each
// run of "-", "." and "_" one "-" (none at either end), every other character dropped.
std::string pep503_name(std::string_view name);

// One package with its version (empty when none is known).
struct ImportDepInfo {
  std::string name;
  std::string version;
};

// The name (never empty) and version (empty without a Version line) of one distribution.
struct DistMetadata {
  std::string name;
  std::string version;
};

// The folders searched for distributions: lib/python*/site-packages in listing order (neither
// kind nor existence checked), then lib/site-packages.
std::vector<std::filesystem::path> site_packages_dirs(const std::filesystem::path& prefix);

// The Name: and Version: lines of the folder's METADATA, else of its PKG-INFO; nothing when
// neither can be read as UTF-8 text or the name is blank.
std::optional<DistMetadata> parse_dist_metadata(const std::filesystem::path& dist_folder);

// The distributions pip installed in the prefix that the catalogue calls PyPI-only, torch
// reported as "pytorch", without those conda installed (`conda_names`, ASCII lower case), each
// normalised name once (the first met), sorted by name. Never fails.
std::vector<ImportDepInfo> list_registry_pypi_dists(const std::filesystem::path& prefix,
                                                    const std::unordered_set<std::string>& conda_names);

// What keeps every pip run away from the user's own Python set-up, in this order:
// PYTHONNOUSERSITE=1, PIP_USER=0, PIP_CACHE_DIR=<data root>/mamba/pip-cache, PYTHONPATH empty.
support::EnvPairs pip_isolation_env(const std::filesystem::path& data_root);

// Creates <data root>/mamba/pip-cache, shared by the volume's environments, and answers it.
error::Result<std::filesystem::path> ensure_pip_cache_dir(const std::filesystem::path& data_root);

// The prefix's bin/python, else bin/python3, whichever first is a regular file.
error::Result<std::filesystem::path> resolve_prefix_python(const std::filesystem::path& prefix);

// The version (possibly empty) of the first installed distribution, in walking order, whose
// normalised name is one of the names'; nothing when none is installed.
std::optional<std::string> dist_version_for_names(const std::filesystem::path& prefix,
                                                  const std::vector<std::string>& names);

// Whether pip installed "torch" (or "pytorch") in the prefix.
bool pip_torch_present(const std::filesystem::path& prefix);

// Whether pip installed this PyPI-only package in the prefix; false for any other name.
bool pypi_dist_present(const std::filesystem::path& prefix, std::string_view name);

// Installs the requirements with the prefix's pip, isolated, waiting for it without a time
// limit; nothing runs for an empty list.
error::Result<void> install_pypi_packages_blocking(const std::filesystem::path& prefix,
                                                   const std::filesystem::path& data_root,
                                                   const std::vector<std::string>& requirements);

// Argument lists for the prefix's interpreter; the texts follow the fixed options unchanged.
std::vector<std::string> build_pip_install_args(const std::vector<std::string>& requirements);
std::vector<std::string> build_pip_uninstall_args(const std::vector<std::string>& names);

}  // namespace tessellar::conda
