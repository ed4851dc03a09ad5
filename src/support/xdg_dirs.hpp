#pragma once

// The desktop's base folders as the XDG base directory rules give them: the variable when it holds
// an absolute path, else the default below the home folder. A relative value is ignored.

#include <filesystem>

namespace tessellar::support {

enum class XdgBase { Config, Data, State, Cache };

// $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_STATE_HOME or $XDG_CACHE_HOME when absolute, else
// `home` joined with .config, .local/share, .local/state or .cache.
std::filesystem::path xdg_base_dir(XdgBase base, const std::filesystem::path& home);

// The desktop's download folder: XDG_DOWNLOAD_DIR of <config base>/user-dirs.dirs, read as
// `xdg-user-dir DOWNLOAD` reads it (a quoted "$HOME/…" or absolute value, the last one counts),
// else `home`/Downloads.
std::filesystem::path download_dir(const std::filesystem::path& home);

// Takes a relative XDG_RUNTIME_DIR out of this process's environment: the libraries that read it
// later take it as it stands (GLib's settings backend would make run/dconf below the current
// folder). Called at start, before any other thread runs or GLib reads the environment.
void drop_relative_runtime_dir();

}  // namespace tessellar::support
