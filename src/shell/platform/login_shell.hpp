#pragma once

// The user's own login shell, as a terminal window of theirs would start it.

#include <filesystem>

namespace tessellar::shell::platform {

// `$SHELL` when it names an executable file by an absolute path, else the shell of the user's
// entry in the password database, else /bin/sh.
std::filesystem::path login_shell();

}  // namespace tessellar::shell::platform
