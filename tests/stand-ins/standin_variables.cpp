/*
 * Checks a name against kVariables before reading the environment, so a misspelt name aborts
 * instead of passing for unset.
 */
#include "standin_variables.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace standin {

const char* variable(std::string_view name) {
  if (std::ranges::find(kVariables, name) == kVariables.end()) {
    const std::string told = "stand-in: " + std::string(name) + " is not among its variables\n";
    // abort need not flush streams, so the message goes straight to the descriptor.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, told.data(), told.size());
    std::abort();
  }
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace standin
