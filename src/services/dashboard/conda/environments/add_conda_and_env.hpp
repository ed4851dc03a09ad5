#pragma once

// Creating an environment on a volume without a conda executable of its own: the private
// toolchain is installed first (reporting "welcome-env-progress"), then an ordinary creation
// starts, which uses the boot volume's micromamba.

#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "executor/events.hpp"
#include "executor/manager.hpp"
#include "executor/task_start.hpp"
#include "support/json_codec.hpp"

namespace tessellar::conda {

struct CreateCondaAndEnvPayload {
  // Must be false: the volume has no conda, mamba or micromamba executable.
  bool is_exe = false;
  std::string volume_name;
  std::string env_name;
  std::string python_version;
  std::optional<std::vector<std::string>> channels;
  std::optional<std::vector<std::string>> initial_packages;
  std::optional<std::string> pytorch_variant;
};

// Runs the toolchain install to its end on the worker pool, then starts the creation; answers
// with the creation's task id.
error::Result<executor::StartCliTaskResponse> start_create_conda_and_env(const executor::EventEmitter& emit,
                                                                         const CreateCondaAndEnvPayload& payload,
                                                                         const executor::TaskRegistry& registry);

}  // namespace tessellar::conda

TESSELLAR_JSON_CODEC(tessellar::conda::CreateCondaAndEnvPayload);
