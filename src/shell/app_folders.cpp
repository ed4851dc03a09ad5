/*
 * Derives the application's folders from HOME. The configuration and data lookups pass a failure
 * of home_folder straight through map, while the socket lookup turns it into an empty list.
 */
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

std::vector<std::filesystem::path> instance_socket_folders() {
  const auto home = home_folder();
  if (!home) return {};
  // Takes the current places directly, without folder_in_use, so the list does not change when an
  // earlier folder is moved.
  return {support::database_folder_place(*home).current.parent_path(),
          support::log_folder_place(*home).current.parent_path(), support::cache_folder(*home)};
}

}  // namespace tessellar::shell
