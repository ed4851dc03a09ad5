#pragma once

#include <optional>
#include <string>

namespace tessellar::testing {

// Sets HOME to `value` (unsets it for null) for one scope and puts the previous value back. A
// running application started within the scope keeps its settings, database and data root there,
// apart from the other tests of the same process.
class HomeOverride {
 public:
  explicit HomeOverride(const char* value);
  ~HomeOverride();
  HomeOverride(const HomeOverride&) = delete;
  HomeOverride& operator=(const HomeOverride&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace tessellar::testing
