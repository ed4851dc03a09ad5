#include "shell/app_folders.hpp"

#include <cstdlib>

namespace tessellar::shell {

ShellResult<std::filesystem::path> application_support_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return shell_fail("unknown path: HOME is not set");
  return std::filesystem::path(home) / "Library" / "Application Support" / std::string(kAppIdentifier);
}

}  // namespace tessellar::shell
