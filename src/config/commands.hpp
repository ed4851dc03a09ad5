#pragma once

#include "config/global_config_state.hpp"
#include "config/models.hpp"

namespace tessellar::config {

// A copy of the document in memory; never fails.
AppSettings get_settings(const GlobalConfigState& state);

}  // namespace tessellar::config
