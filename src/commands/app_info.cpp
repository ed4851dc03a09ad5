/*
 * Answers the log folder's path and the program's version as plain strings, without an error
 * result.
 */
#include "commands/app_info.hpp"

#include "logs/log_files.hpp"
#include "support/text.hpp"

namespace tessellar::commands {

std::string get_log_dir() { return support::path_text(logs::app_log_dir()); }

std::string get_app_version() { return TESSELLAR_VERSION; }

}  // namespace tessellar::commands
