#pragma once

#include <string>

namespace tessellar::commands {

// The log folder as text (invalid UTF-8 replaced); the folder is not created.
std::string get_log_dir();

// The version compiled into the program.
std::string get_app_version();

}  // namespace tessellar::commands
