#pragma once

#include <filesystem>
#include <string_view>

#include "shell/shell.hpp"

namespace tessellar::shell {

// Names the configuration and data folders; fixed so that settings are never orphaned.
inline constexpr std::string_view kAppIdentifier = "com.geo.tessellar";

// The configuration folder, <config base>/<identifier> (the folder of an earlier version while
// its move has not happened). Fails when HOME is unset or empty.
ShellResult<std::filesystem::path> application_config_folder();

// The data folder, the one whose folder "data" holds the database: <data base>/<identifier>, or
// the folder of an earlier version in the same way. Fails when HOME is unset or empty.
ShellResult<std::filesystem::path> application_data_folder();

}  // namespace tessellar::shell
