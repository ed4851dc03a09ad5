#pragma once

// The command table's rows in a few translation units by subsystem: instantiating each entry's
// decoding and answering code is most of the table's compile time, and split it compiles in
// parallel. Each part parses the same headers again, hence a few parts rather than one per
// subsystem. build_command_list joins them in the order below.

#include <string_view>
#include <vector>

#include "config/global_config_state.hpp"
#include "db/db_state.hpp"
#include "executor/manager.hpp"
#include "lib/dispatcher.hpp"

namespace tessellar::lib {

constexpr auto settings_state(std::string_view name) {
  return state_param<config::GlobalConfigState>(name, Context::Settings);
}

constexpr auto database_state(std::string_view name) { return state_param<db::DbState>(name, Context::Database); }

constexpr auto task_registry(std::string_view name) {
  return state_param<executor::TaskRegistry>(name, Context::Tasks);
}

// Logs, version, notifications, settings, start-up, the page's error reports, device migration and
// lab bundles, command-line tasks, the welcome steps.
std::vector<CommandEntry> app_rows();
// Disks, GPUs, conda environments, templates and the package catalogue.
std::vector<CommandEntry> environment_rows();
// The Earth Engine account, its listings and projects.
std::vector<CommandEntry> gee_rows();

}  // namespace tessellar::lib
