#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "support/child_process.hpp"

namespace tessellar::conda {

// The normalised form of a Python package name: ASCII letters lower-cased, digits kept, each
// run of "-", "." and "_" one "-" (none at either end), every other character dropped.
std::string pep503_name(std::string_view name);

// What keeps every pip run away from the user's own Python set-up, in this order:
// PYTHONNOUSERSITE=1, PIP_USER=0, PIP_CACHE_DIR=<data root>/mamba/pip-cache, PYTHONPATH empty.
support::EnvPairs pip_isolation_env(const std::filesystem::path& data_root);

// Creates <data root>/mamba/pip-cache, shared by the volume's environments, and answers it.
error::Result<std::filesystem::path> ensure_pip_cache_dir(const std::filesystem::path& data_root);

// The prefix's bin/python, else bin/python3, whichever first is a regular file.
error::Result<std::filesystem::path> resolve_prefix_python(const std::filesystem::path& prefix);

// Argument lists for the prefix's interpreter; the texts follow the fixed options unchanged.
std::vector<std::string> build_pip_install_args(const std::vector<std::string>& requirements);
std::vector<std::string> build_pip_uninstall_args(const std::vector<std::string>& names);

}  // namespace tessellar::conda
