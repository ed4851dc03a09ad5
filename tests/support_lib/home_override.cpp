/*
 * Clears the listed variables for one scope and then restores each, unsetting again those that
 * were absent before.
 */
#include "support_lib/home_override.hpp"

#include <cstdlib>

namespace tessellar::testing {

HomeOverride::HomeOverride(const char* value) {
  for (std::size_t i = 0; i < kVariables.size(); ++i) {
    // Copied before unsetenv, which may invalidate the pointer.
    if (const char* old = std::getenv(kVariables[i])) saved_[i] = old;
    ::unsetenv(kVariables[i]);
  }
  if (value != nullptr) ::setenv("HOME", value, 1);
}

HomeOverride::~HomeOverride() {
  for (std::size_t i = 0; i < kVariables.size(); ++i) {
    if (saved_[i]) {
      ::setenv(kVariables[i], saved_[i]->c_str(), 1);
    } else {
      ::unsetenv(kVariables[i]);
    }
  }
}

}  // namespace tessellar::testing
