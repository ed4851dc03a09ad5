#pragma once

// Importing a portable environment manifest as a new private environment: the preview of what
// an import would create, and the import itself, prepared before the command answers and then
// run in the background (micromamba from the cleaned manifest, the pip packages, the checks),
// ending with "conda-create-finished" as a creation does.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "executor/cancel_channel.hpp"
#include "executor/events.hpp"
#include "executor/manager.hpp"
#include "executor/task_start.hpp"
#include "services/dashboard/conda/catalogue/pip_sandbox.hpp"
#include "services/dashboard/cuda/add_pytorch.hpp"
#include "support/child_process.hpp"
#include "support/json_codec.hpp"

namespace tessellar::conda {

// Blank texts count as absent; `yamlText` wins over `filePath`.
struct ParseEnvYmlPayload {
  std::optional<std::string> file_path;
  std::optional<std::string> yaml_text;
  std::optional<std::string> env_name_override;
};

struct ParseEnvYmlResult {
  // The override, the manifest's valid name, a suggested candidate or "imported".
  std::string env_name;
  std::string original_name;
  std::string python_version;
  std::vector<std::string> channels;
  // The conda dependencies ("python" first), then the pip ones in manifest order.
  std::vector<ImportDepInfo> dependencies;
  std::uint32_t package_count = 0;
  // The cleaned manifest text, pip block included.
  std::string cleaned_yaml;
  std::vector<std::string> warnings;
  std::optional<std::string> source_platform_hint;
  // False: the page must ask for another name before importing.
  bool name_valid_for_sandbox = false;
  bool pip_section_dropped = false;
  bool builds_stripped = false;
};

struct ImportEnvPayload {
  std::string volume_name;
  std::optional<std::string> file_path;
  std::optional<std::string> yaml_text;
  // Required when the manifest's own name breaks the sandbox naming rule.
  std::optional<std::string> env_name_override;
};

// A checked import, owned by its task once started.
struct PreparedImport {
  std::string task_id;
  std::string env_name;
  std::filesystem::path data_dir;
  std::filesystem::path prefix;
  // The cleaned manifest without its pip block, in the volume's import cache.
  std::filesystem::path manifest_path;
  std::filesystem::path program;
  std::vector<std::string> args;
  // MAMBA_ROOT_PREFIX of the target volume.
  support::EnvPairs env;
  // "name==version", or the bare name when unversioned.
  std::vector<std::string> pip_requirements;
  // The manifest's PyTorch, installed from the PyTorch wheel index as a creation installs it.
  std::optional<cuda::PytorchInstallArgs> pytorch;
};

// Reads and cleans the manifest as an import would and renders the cleaned text; writes
// nothing. Blocking.
error::Result<ParseEnvYmlResult> parse_environment_yml(ParseEnvYmlPayload payload);

// Checks the request against the manifest and the volume and writes the cleaned manifest into
// the volume's import cache, in a file of this import's own. Blocking.
error::Result<PreparedImport> prepare_import(const ImportEnvPayload& payload);

// Prepares, registers "import-conda-env-{name}" and starts the import task; answers at once.
// A refused registration removes the cleaned manifest it wrote and starts nothing.
error::Result<executor::StartCliTaskResponse> start_import_sandbox_environment(const executor::EventEmitter& emit,
                                                                               const executor::TaskRegistry& registry,
                                                                               const ImportEnvPayload& payload);

// The import task's body: everything it has to say goes out as events.
void run_import_task(const executor::EventEmitter& emit, const executor::TaskRegistry& registry, PreparedImport plan,
                     executor::CancelReceiver cancel);

}  // namespace tessellar::conda

TESSELLAR_JSON_CODEC(tessellar::conda::ParseEnvYmlPayload);
TESSELLAR_JSON_CODEC(tessellar::conda::ParseEnvYmlResult);
TESSELLAR_JSON_CODEC(tessellar::conda::ImportEnvPayload);
