#pragma once

// The lab bundle export: the private environments and custom templates, never the Earth Engine
// tasks, written as one .vqs bundle that a lab hosts for its members.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "support/json_codec.hpp"

namespace tessellar::db {
class Connection;
}

namespace tessellar::shell {
struct Opener;
}

namespace tessellar::synchronize {

inline constexpr std::string_view kLabBundleFileName = "tessellar_lab_sync.vqs";

struct ExportLabConfigPayload {
  std::optional<std::string> output_path;  // wins over `save_to_downloads` when not blank
  std::optional<bool> save_to_downloads;   // absent or null: true
  std::optional<std::string> language;     // for the templates' display names
};

struct ExportLabConfigResult {
  std::string output_path;
  std::string suggested_filename;  // always the default name
  std::uint32_t environment_count = 0;
  std::uint32_t template_count = 0;
  std::vector<std::string> warnings;
};

error::Result<ExportLabConfigResult> export_lab_config(db::Connection& conn, const ExportLabConfigPayload& payload,
                                                       const shell::Opener& opener);

}  // namespace tessellar::synchronize

TESSELLAR_JSON_CODEC(tessellar::synchronize::ExportLabConfigPayload);
TESSELLAR_JSON_CODEC(tessellar::synchronize::ExportLabConfigResult);
