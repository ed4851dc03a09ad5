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

}  // namespace tessellar::conda
