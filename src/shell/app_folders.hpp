#pragma once

#include <filesystem>
#include <string_view>

#include "shell/shell.hpp"
#include "support/app_locations.hpp"

namespace tessellar::shell {

using support::kAppIdentifier;

// The configuration folder, <config base>/<identifier> (the folder of an earlier version while
// its move has not happened). Fails when HOME is unset or empty.
ShellResult<std::filesystem::path> application_config_folder();

// The data folder, the one whose folder "data" holds the database: <data base>/<identifier>, or
// the folder of an earlier version in the same way. Fails when HOME is unset or empty.
ShellResult<std::filesystem::path> application_data_folder();

}  // namespace tessellar::shell
