#pragma once

// What the system knows of a conda PyTorch installation: its feature packages, which a private
// environment must not keep, since PyTorch lives there only as the pip distribution "torch".

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error/app_error.hpp"

namespace tessellar::cuda {

// The PyTorch feature packages, in the order results list them.
inline constexpr std::array<std::string_view, 6> kPytorchFeaturePackages{
    "pytorch", "pytorch-cuda", "pytorch-mutex", "cpuonly", "pytorch-cpu", "pytorch-gpu",
};

// Whether the installed conda names hold a feature package but not "pytorch" itself (names
// compared without regard to ASCII case).
bool pytorch_feature_is_orphaned(const std::unordered_set<std::string>& installed_names);

// The three parts of a conda record's file stem name-version-build, split at its last two "-".
struct DistStem {
  std::string name;
  std::string version;
  std::string build;
};

// Nothing unless all three parts are non-empty and the version begins with a digit.
std::optional<DistStem> parse_conda_dist_stem(std::string_view stem);

// The raw text of the first "name": "…" of a record text that has a non-empty value, found by
// scanning the text (the record is not parsed as JSON; escapes are skipped, not decoded).
std::optional<std::string_view> scan_record_name_value(std::string_view text);

// The package name of one record file in ASCII lower case: its scanned name value trimmed, else
// the name part of its file stem.
std::optional<std::string> conda_record_name_from_file(const std::filesystem::path& path);

// Whether the conda-meta folder holds a record of the (trimmed, ASCII-lower-cased) name.
bool conda_record_present(const std::filesystem::path& conda_meta, std::string_view name);

// The feature packages that have a record in the prefix, in the list's order.
std::vector<std::string> present_pytorch_feature_packages(const std::filesystem::path& prefix);

// Adds the feature packages present in the prefix to an edit's conda removals, each unless the
// list holds it already (ASCII case ignored).
void apply_pytorch_remove_bundle(std::vector<std::string>& removals, const std::filesystem::path& prefix,
                                 bool pytorch_wanted);

// Conda "卸载 PyTorch 后仍残留: {}" while any feature package is still installed.
error::Result<void> assert_pytorch_feature_absent(const std::filesystem::path& prefix);

}  // namespace tessellar::cuda
