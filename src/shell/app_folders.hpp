#pragma once

#include <filesystem>
#include <string_view>

#include "shell/shell.hpp"

namespace tessellar::shell {

// Names the configuration and data folder; fixed so that settings are never orphaned.
inline constexpr std::string_view kAppIdentifier = "com.geo.tessellar";

// $HOME/Library/Application Support/<identifier>: the configuration and the data folder on every
// platform. Fails when HOME is unset or empty.
ShellResult<std::filesystem::path> application_support_folder();

}  // namespace tessellar::shell
