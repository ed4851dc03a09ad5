#pragma once

// Bringing a private environment's package set to the user's selection: what is selected and
// missing is installed, what the catalogue knows, is installed, not selected and not protected
// is removed, everything else is left alone. The plan is made before the command answers; the
// task runs it under the micromamba write lock and ends with "conda-install-finished".

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "executor/cancel_channel.hpp"
#include "executor/events.hpp"
#include "executor/manager.hpp"
#include "executor/task_start.hpp"
#include "services/dashboard/cuda/prepared_cli_step.hpp"
#include "support/child_process.hpp"
#include "support/json_codec.hpp"

namespace tessellar::conda {

inline constexpr std::string_view kCondaInstallFinishedEvent = "conda-install-finished";

struct AddPackagesPayload {
  std::string volume_name;
  std::string env_name;
  std::vector<std::string> packages;
  std::optional<std::vector<std::string>> channels;
  std::optional<std::string> pytorch_variant;
};

struct PreparedInstall {
  std::string task_id;
  std::string env_name;
  std::filesystem::path data_dir;
  std::filesystem::path prefix;
  std::vector<std::string> packages;
  std::vector<std::string> removed;
  std::filesystem::path program;
  std::vector<PreparedCliStep> steps;  // never empty
  support::EnvPairs env;               // MAMBA_ROOT_PREFIX
};

struct AddPackagesResult {
  std::string env_name;
  std::string prefix;
  std::vector<std::string> packages;
  std::vector<std::string> removed;
};

struct CondaInstallFinishedPayload {
  std::string task_id;
  std::string status;
  std::optional<AddPackagesResult> result;
  std::optional<std::string> message;
};

using NameSet = std::set<std::string>;

error::Result<PreparedInstall> prepare_add_packages(AddPackagesPayload payload);

// The prefix exists, is a private environment, has conda-meta and is no symbolic link.
error::Result<void> assert_install_target_ready(const std::filesystem::path& prefix, std::string_view env_name);

// The lower-cased names of the conda records; never fails.
NameSet list_installed_package_names(const std::filesystem::path& conda_meta);

// The installed names that are catalogue packages and not protected.
NameSet list_managed_installed_packages(const NameSet& installed);

struct PackageDiff {
  std::vector<std::string> to_install;  // in selection order
  std::vector<std::string> to_remove;   // sorted
};

error::Result<PackageDiff> compute_package_diff(const std::vector<std::string>& desired, const NameSet& installed,
                                                const NameSet& managed);

// pip, python, setuptools, micromamba, conda and wheel, ASCII case ignored.
bool is_never_remove(std::string_view name);

std::vector<std::string> build_remove_args(const std::filesystem::path& prefix, const std::vector<std::string>& names);
std::vector<std::string> build_install_args(const std::filesystem::path& prefix,
                                            const std::vector<std::string>& channels,
                                            const std::vector<std::string>& names);

// Whether the package is installed: pip's torch or PyPI-only distribution, else a conda record.
bool package_present(const std::filesystem::path& prefix, std::string_view name);

// Prepares, registers "edit-conda-pkgs-{name}" and starts the edit; answers at once.
error::Result<executor::StartCliTaskResponse> start_add_packages_to_environment(const executor::EventEmitter& emit,
                                                                                const executor::TaskRegistry& registry,
                                                                                AddPackagesPayload payload);

void run_edit_task(const executor::EventEmitter& emit, const executor::TaskRegistry& registry, PreparedInstall plan,
                   executor::CancelReceiver cancel);

// The check after every step succeeded.
error::Result<AddPackagesResult> finalize_install(std::string_view env_name, const std::filesystem::path& prefix,
                                                  const std::vector<std::string>& packages,
                                                  const std::vector<std::string>& removed);

}  // namespace tessellar::conda

TESSELLAR_JSON_CODEC(tessellar::conda::AddPackagesPayload);
TESSELLAR_JSON_CODEC(tessellar::conda::CondaInstallFinishedPayload);
