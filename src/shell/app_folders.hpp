#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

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

// The application's own folders where the single-instance socket may live: its data, state and
// cache folders, in that order, at this version's places even while an earlier version's are in
// use (the start moves those away while the instance listens). None when HOME is unset or empty.
std::vector<std::filesystem::path> instance_socket_folders();

}  // namespace tessellar::shell
