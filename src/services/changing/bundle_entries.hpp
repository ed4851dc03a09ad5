#pragma once

// The checks of a migration bundle's nested entries before its preview calls it ready: each
// environment a usable, uniquely named manifest; each template a user template whose embedded
// file reads; each Earth Engine task row a consistent record. The first fatal finding ends the
// preview; lesser findings become warnings.

#include <cstdint>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "services/changing/vqn_file.hpp"
#include "support/json_codec.hpp"

namespace tessellar::changing {

struct ParsedEnvironmentPreview {
  std::string env_name;
  std::string python_version;
  std::uint32_t package_count = 0;
  std::vector<std::string> channels;
  std::string source_platform;
  bool requested_only = false;
  bool name_valid_for_sandbox = false;
};

struct ParsedTemplatePreview {
  std::string template_id;
  std::string template_name;
  std::string python_version;  // the embedded file's
  std::uint32_t package_count = 0;
  bool is_custom = true;
};

struct ParsedGeeTaskPreview {
  std::string project_id;
  std::string operation_id;
  std::string state;
  bool done = false;
  double progress = 0.0;
  bool archived = false;
};

// Each answers one preview per entry in bundle order, appending its warnings, or the first
// refusal (Other); no later entry is looked at then.
error::Result<std::vector<ParsedEnvironmentPreview>> validate_environments(
    const std::vector<VqnEnvironmentEntry>& entries, std::vector<std::string>& warnings);
error::Result<std::vector<ParsedTemplatePreview>> validate_templates(const std::vector<VqnTemplateEntry>& entries,
                                                                     std::vector<std::string>& warnings);
error::Result<std::vector<ParsedGeeTaskPreview>> validate_gee_tasks(
    const std::vector<db::gee::GeeTaskMigrationRow>& rows, std::vector<std::string>& warnings);

}  // namespace tessellar::changing

TESSELLAR_JSON_CODEC(tessellar::changing::ParsedEnvironmentPreview);
TESSELLAR_JSON_CODEC(tessellar::changing::ParsedTemplatePreview);
TESSELLAR_JSON_CODEC(tessellar::changing::ParsedGeeTaskPreview);
