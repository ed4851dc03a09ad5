#pragma once

// Every Cloud project the signed-in identity can see, as short summaries for the project page.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "support/json_codec.hpp"

namespace tessellar::gee {

struct GeeProjectSummary {
  std::string project_id;
  std::optional<std::string> name;
  std::optional<std::string> project_number;
  std::optional<std::string> lifecycle_state;
  std::optional<std::string> create_time;
  std::map<std::string, std::string> labels;
  // True when a label "earth-engine" or "earth_engine" exists; never false.
  std::optional<bool> earth_engine_enabled;
  // A label key begins with "tessellar-".
  bool created_by_tessellar = false;
};

struct GeeProjectsDetectResult {
  std::optional<std::string> account;
  std::vector<GeeProjectSummary> projects;
};

// Lists the Cloud Resource Manager v1 projects page by page with the credentials of the data
// directory; keeps nothing between calls.
error::Result<GeeProjectsDetectResult> detect_gee_projects();

// One listed project object as a summary, or none when it has no usable project id.
std::optional<GeeProjectSummary> project_summary(const support::Json& project);

}  // namespace tessellar::gee

TESSELLAR_JSON_CODEC(tessellar::gee::GeeProjectSummary);
TESSELLAR_JSON_CODEC(tessellar::gee::GeeProjectsDetectResult);
