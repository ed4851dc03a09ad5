#pragma once

// The lab members' one-click sync: fetch the lab bundle, store its templates at once under one database lock, then
// start one background environment import for every environment the chosen volume lacks. It answers once the imports
// have started, with their task ids.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "executor/events.hpp"
#include "executor/manager.hpp"
#include "services/changing/vqn_file.hpp"
#include "shell/app_handle.hpp"
#include "support/json_codec.hpp"

namespace tessellar::db {
class Connection;
}

namespace tessellar::synchronize {

struct SyncLabConfigPayload {
  std::string url;
  std::optional<std::string> volume_name;  // blank: the first internal disk
  std::optional<std::string> if_none_match;
  std::optional<std::string> if_modified_since;
  std::optional<std::string> language;
};

struct SyncLabConfigResult {
  std::string source_url;
  bool not_modified = false;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::string> content_sha256;
  std::uint32_t templates_imported = 0;
  std::uint32_t templates_skipped = 0;
  std::uint32_t environments_started = 0;
  std::uint32_t environments_skipped = 0;
  std::vector<std::string> environment_task_ids;  // in bundle order
  std::vector<std::string> warnings;
};

struct LabTemplateOutcome {
  std::uint32_t imported = 0;
  std::uint32_t skipped = 0;
  std::vector<std::string> warnings;
};

struct LabEnvironmentOutcome {
  std::uint32_t started = 0;
  std::uint32_t skipped = 0;
  std::vector<std::string> task_ids;
  std::vector<std::string> warnings;
};

// The whole sync; the fetch and the template stage run as blocking jobs, one after the other.
error::Result<SyncLabConfigResult> sync_lab_config(const shell::AppHandle& app, const executor::TaskRegistry& registry,
                                                   SyncLabConfigPayload payload);

// Stores every template of the bundle whose name no custom template has yet (trimmed, ASCII case ignored); presets do
// not count. A failed import is a warning, a failed listing the error.
error::Result<LabTemplateOutcome> import_lab_templates(db::Connection& conn, const changing::VqnDocument& document,
                                                       const std::optional<std::string>& language);

// Starts the import of every environment whose cleaned name the volume lacks; an invalid manifest, an existing
// environment or a refused start is a warning.
LabEnvironmentOutcome import_lab_environments(const executor::EventEmitter& emit,
                                              const executor::TaskRegistry& registry, const std::string& volume_name,
                                              const std::vector<changing::VqnEnvironmentEntry>& entries);

// Whether envs/{name}/conda-meta is a directory under the volume's data root; a volume that cannot be resolved has
// none.
bool private_env_exists(std::string_view volume_name, std::string_view env_name);

// The requested volume trimmed, or else the first internal disk, else the first disk.
error::Result<std::string> resolve_sync_volume_name(const std::optional<std::string>& requested);

}  // namespace tessellar::synchronize

TESSELLAR_JSON_CODEC(tessellar::synchronize::SyncLabConfigPayload);
TESSELLAR_JSON_CODEC(tessellar::synchronize::SyncLabConfigResult);
