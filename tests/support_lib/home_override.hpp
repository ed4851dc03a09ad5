#pragma once

#include <array>
#include <optional>
#include <string>

namespace tessellar::testing {

// Sets HOME to `value` (unsets it for null) and unsets the XDG base folder variables, so that the
// folders follow HOME, for one scope; puts the previous values back. A running application
// started within the scope keeps its settings, database and data root there, apart from the
// other tests of the same process.
class HomeOverride {
 public:
  explicit HomeOverride(const char* value);
  ~HomeOverride();
  HomeOverride(const HomeOverride&) = delete;
  HomeOverride& operator=(const HomeOverride&) = delete;

  static constexpr std::array<const char*, 5> kVariables{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                                         "XDG_CACHE_HOME"};

 private:
  std::array<std::optional<std::string>, kVariables.size()> saved_;
};

}  // namespace tessellar::testing
