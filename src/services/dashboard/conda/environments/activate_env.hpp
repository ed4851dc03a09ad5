#pragma once

// Activating a private environment: the markers `.active_env` (the name and a line feed) and
// `.active_env.json` (a snapshot nothing reads) in the data root of its volume, the markers of
// every other data root removed, and a terminal window with the environment first on PATH.
// Deactivation removes the markers when they name the environment. Everything here blocks;
// the settings are the commands' part.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "support/json_codec.hpp"

namespace tessellar::conda {

inline constexpr std::string_view kActiveEnvMarker = ".active_env";
inline constexpr std::string_view kActiveEnvSnapshot = ".active_env.json";

struct ActivateEnvPayload {
  std::string env_name;
  std::string python_path;
};

struct ActivateEnvResult {
  bool success = true;
  std::string env_name;
  std::string prefix;       // canonical environment folder
  std::string python_path;  // canonical interpreter, else the trimmed request text
  bool terminal_opened = false;
  std::optional<std::string> terminal_error;
  // Why the window did not open, as a word the page translates: "startFiles", "noTerminal",
  // "notStarted", "failed" or "noReport".
  std::optional<std::string> terminal_failure;
};

struct DeactivateEnvPayload {
  std::string env_name;
  std::string python_path;
};

struct DeactivateEnvResult {
  bool success = true;
  std::string env_name;
  bool markers_cleared = false;
};

// The content of `.active_env.json`.
struct ActiveEnvRecord {
  std::string env_name;
  std::string prefix;
  std::string python_path;
};

// Checks the request, writes both markers, clears the other data roots' markers and opens the
// terminal window; a terminal failure is only logged and reported in the result.
error::Result<ActivateEnvResult> activate_private_environment(const ActivateEnvPayload& payload);

// Checks the request (the environment must still pass every check) and removes the markers of
// its data root when they name it.
error::Result<DeactivateEnvResult> deactivate_private_environment(const DeactivateEnvPayload& payload);

// Removes the markers of the boot data root and of every present volume's data root other than
// `keep`. Never fails.
void clear_other_active_markers(const std::filesystem::path& keep);

// Removes both markers of the data root when `.active_env`, trimmed, is the name; answers
// whether it was.
bool clear_active_env_markers_if_matches(const std::filesystem::path& data_root, std::string_view name);

// The deletion's clean-up: the markers of the deleted environment's data root (from the path
// alone) when they name it. Never fails.
void clear_active_env_markers_for_deleted_prefix(const std::filesystem::path& prefix, std::string_view name);

}  // namespace tessellar::conda

TESSELLAR_JSON_CODEC(tessellar::conda::ActivateEnvPayload);
TESSELLAR_JSON_CODEC(tessellar::conda::ActivateEnvResult);
TESSELLAR_JSON_CODEC(tessellar::conda::DeactivateEnvPayload);
TESSELLAR_JSON_CODEC(tessellar::conda::DeactivateEnvResult);
TESSELLAR_JSON_CODEC(tessellar::conda::ActiveEnvRecord);
