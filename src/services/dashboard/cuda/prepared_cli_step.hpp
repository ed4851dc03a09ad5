#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace tessellar::conda {

enum class CliStepKind : std::uint8_t {
  CondaRemove = 0,
  CondaInstall = 1,
  PipUninstall = 2,
  PipInstall = 3,
  PytorchVerify = 4,
};

// One planned command-line step of a package edit.
struct PreparedCliStep {
  std::vector<std::string> args;
  // Added for this step only; may be empty.
  support::EnvPairs env;
  // The interpreter that runs the step; none: the plan's micromamba runs it.
  std::optional<std::filesystem::path> python;
  CliStepKind kind = CliStepKind::CondaInstall;
};

}  // namespace tessellar::conda
