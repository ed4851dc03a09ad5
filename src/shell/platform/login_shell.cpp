/*
 * Chooses a shell by putting the environment's and then the password entry's through one check, a
 * failure falling through to the next source.
 */
#include "shell/platform/login_shell.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "support/paths.hpp"

namespace tessellar::shell::platform {
namespace {

namespace fs = std::filesystem;

bool is_usable_shell(const char* path) {
  return path != nullptr && path[0] == '/' && support::is_existing_file(path) && ::access(path, X_OK) == 0;
}

}  // namespace

fs::path login_shell() {
  if (const char* chosen = std::getenv("SHELL"); is_usable_shell(chosen)) return chosen;
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      is_usable_shell(found->pw_shell)) {
    // The entry's text lies in the local buffer, so the returned path takes its own copy before
    // that buffer goes.
    return found->pw_shell;
  }
  return "/bin/sh";
}

}  // namespace tessellar::shell::platform
