#pragma once

#include <string>

#include "error/app_error.hpp"
#include "logs/log_files.hpp"
#include "shell/opener.hpp"

namespace tessellar::commands {

// Creates the log folder when missing, asks the opener to open it and answers its path.
error::Result<std::string> open_log_directory(const shell::Opener& opener);

// Packs every regular file directly inside the log folder, in byte order of their names, into
// "Tessellar-logs-{seconds}.zip" in the desktop's download folder (deflate, every entry stamped
// 1980-01-01 00:00:00) and answers its path. The files are streamed into the archive, each up to
// where it ends when it is packed, the logger's buffered records written out first. An empty
// folder gives a single README.txt entry. After a failure the archive keeps what was written.
// The archive is then revealed in the file manager without waiting for it; a failed reveal is
// logged as a warning.
error::Result<std::string> export_logs_zip(const shell::Opener& opener, const logs::Clock& now = logs::system_now);

}  // namespace tessellar::commands
