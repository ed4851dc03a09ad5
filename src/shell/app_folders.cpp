#include "shell/app_folders.hpp"

#include <cstdlib>

#include "support/app_locations.hpp"

namespace tessellar::shell {
namespace {

ShellResult<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return shell_fail("unknown path: HOME is not set");
  return std::filesystem::path(home);
}

}  // namespace

ShellResult<std::filesystem::path> application_config_folder() {
  return home_folder().map(
      [](const auto& home) { return support::folder_in_use(support::settings_folder_place(home)); });
}

ShellResult<std::filesystem::path> application_data_folder() {
  return home_folder().map(
      [](const auto& home) { return support::folder_in_use(support::database_folder_place(home)).parent_path(); });
}

}  // namespace tessellar::shell
