#include "support_lib/home_override.hpp"

#include <cstdlib>

namespace tessellar::testing {

HomeOverride::HomeOverride(const char* value) {
  if (const char* old = std::getenv("HOME")) saved_ = old;
  if (value != nullptr) {
    ::setenv("HOME", value, 1);
  } else {
    ::unsetenv("HOME");
  }
}

HomeOverride::~HomeOverride() {
  if (saved_) {
    ::setenv("HOME", saved_->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

}  // namespace tessellar::testing
