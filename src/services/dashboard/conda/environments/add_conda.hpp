#pragma once

// Creating a private environment on a volume: the request is checked and turned into a plan
// before the command answers; the task then runs micromamba create, the pip install of the
// PyPI-only packages and the PyTorch install and check, one creation at a time under the
// micromamba write lock, and ends with "conda-create-finished".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "executor/cancel_channel.hpp"
#include "executor/events.hpp"
#include "executor/manager.hpp"
#include "executor/task_start.hpp"
#include "services/dashboard/conda/environments/env_name_rule.hpp"
#include "support/child_process.hpp"
#include "support/json_codec.hpp"

namespace tessellar::conda {

inline constexpr std::string_view kCondaCreateFinishedEvent = "conda-create-finished";

struct CreateEnvPayload {
  std::string volume_name;
  std::string env_name;
  std::string python_version;
  std::optional<std::vector<std::string>> channels;
  std::optional<std::vector<std::string>> initial_packages;
  std::optional<std::string> pytorch_variant;
};

struct PreparedCreate {
  std::string task_id;
  std::string env_name;
  std::filesystem::path data_dir;
  std::filesystem::path prefix;
  std::filesystem::path program;
  std::vector<std::string> args;
  // MAMBA_ROOT_PREFIX of the target volume.
  support::EnvPairs env;
  std::vector<std::string> pip_packages;
  std::optional<std::string> pytorch_variant;
  bool with_pytorch = false;
};

struct CreateEnvResult {
  std::string env_name;
  std::string prefix;
  std::string python_path;
};

struct CondaCreateFinishedPayload {
  std::string task_id;
  std::string status;
  std::optional<CreateEnvResult> result;
  std::optional<std::string> message;
};

// conda-forge and defaults only, lower-cased, each once in first-seen order; none: conda-forge.
error::Result<std::vector<std::string>> normalize_channels(const std::optional<std::vector<std::string>>& channels);

// Trimmed, blanks skipped, checked by the package name rule and lower-cased; duplicates stay.
error::Result<std::vector<std::string>> normalize_packages(const std::optional<std::vector<std::string>>& packages);

// Checks the request and plans the creation; creates the volume's envs folder and micromamba
// root, nothing of the environment. Blocks on the disk utility and the file system.
error::Result<PreparedCreate> prepare_create_environment(const CreateEnvPayload& payload);

// Prepares, registers "create-conda-env-{name}" and starts the creation task; answers at once.
error::Result<executor::StartCliTaskResponse> start_create_sandbox_environment(const executor::EventEmitter& emit,
                                                                               const CreateEnvPayload& payload,
                                                                               const executor::TaskRegistry& registry);

// The creation task's body; everything it has to say goes out as events.
void run_create_task(const executor::EventEmitter& emit, const executor::TaskRegistry& registry, PreparedCreate plan,
                     executor::CancelReceiver cancel);

// Conda "该卷沙箱中已存在名为 '{}' 的环境，请更换名称" when anything is at the prefix (links
// followed): a prefix made by someone else must never become a task's clean-up path.
error::Result<void> ensure_prefix_free(std::string_view env_name, const std::filesystem::path& prefix);

// The integrity check of a finished environment: an interpreter and a conda-meta folder.
error::Result<CreateEnvResult> finalize_environment(std::string_view env_name, const std::filesystem::path& prefix);

// Removes a half-built environment, logging the outcome under the target; never fails.
void rollback_prefix(const std::filesystem::path& prefix, std::string_view log_target = "add_conda");

void emit_finished(const executor::EventEmitter& emit, std::string_view task_id, std::string_view status,
                   std::optional<CreateEnvResult> result, std::optional<std::string> message);

}  // namespace tessellar::conda

TESSELLAR_JSON_CODEC(tessellar::conda::CreateEnvPayload);
TESSELLAR_JSON_CODEC(tessellar::conda::CreateEnvResult);
TESSELLAR_JSON_CODEC(tessellar::conda::CondaCreateFinishedPayload);
