#pragma once

#include <string>

#include "error/app_error.hpp"
#include "logs/log_files.hpp"
#include "shell/opener.hpp"

namespace tessellar::logs {

// Creates the log folder when missing, asks the opener to open it and answers its path.
error::Result<std::string> open_log_directory(const shell::Opener& opener);

// Packs every regular file directly inside the log folder, in byte order of their names, into
// "Tessellar-logs-{seconds}.zip" in the Downloads folder (deflate, every entry stamped
// 1980-01-01 00:00:00), reveals the archive in the file manager and answers its path. An empty
// folder gives a single README.txt entry. After a failure the archive keeps what was written.
error::Result<std::string> export_logs_zip(const shell::Opener& opener, const Clock& now = system_now);

}  // namespace tessellar::logs
