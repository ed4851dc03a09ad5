/*
 * Answers with a snapshot of the settings in memory, without reading the file.
 */
#include "config/commands.hpp"

namespace tessellar::config {

AppSettings get_settings(const GlobalConfigState& state) { return state.snapshot(); }

}  // namespace tessellar::config
