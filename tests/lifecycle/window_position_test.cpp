/*
 * Checks the rule that decides whether a saved window position may be used again, by running one
 * table of positions against several monitor layouts. The rows probe both sides of each edge of a
 * single screen, then a second screen placed higher, an empty list and coordinates at the ends of
 * the 32-bit range.
 */
#include "lifecycle/window_position.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace tessellar::lifecycle {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(IsPositionRestorable, RestoreRule) {
  const std::vector<shell::Monitor> full_hd = {{"", {0, 0}, {1920, 1080}}};
  const std::vector<shell::Monitor> two = {{"", {0, 0}, {1920, 1080}}, {"", {1920, -200}, {2560, 1440}}};
  // Origin plus width would overflow, so the right edge stops at kMax and the limit 80 below it is
  // kMax - 80: kMax - 90 passes, kMax - 80 does not.
  const std::vector<shell::Monitor> near_max = {{"", {kMax - 100, kMax - 100}, {1920, 1080}}};
  const std::vector<shell::Monitor> near_min = {{"", {kMin + 10, kMin + 10}, {1920, 1080}}};
  const std::vector<shell::Monitor> huge = {{"", {0, 0}, {4294967295U, 4294967295U}}};
  struct Case {
    const char* name;
    std::int32_t x;
    std::int32_t y;
    const std::vector<shell::Monitor>& monitors;
    bool expected;
  };
  // Needs a name because Case keeps a reference, which would dangle on a temporary list.
  const std::vector<shell::Monitor> none;
  const std::vector<Case> cases = {
      {"origin", 0, 0, full_hd, true},
      {"last accepted point", 1839, 999, full_hd, true},
      {"leading margin", -40, -40, full_hd, true},
      {"past right margin", 1840, 0, full_hd, false},
      {"past bottom margin", 0, 1000, full_hd, false},
      {"before left margin", -41, 0, full_hd, false},
      {"before top margin", 0, -41, full_hd, false},
      {"second monitor", 3000, -240, two, true},
      {"between monitors vertically", 3000, -241, two, false},
      {"no monitors", 0, 0, none, false},
      {"saturated upper bound", kMax - 90, kMax - 90, near_max, true},
      {"beyond saturated upper bound", kMax - 80, kMax - 140, near_max, false},
      {"saturated lower bound", kMin, kMin, near_min, true},
      // An unsigned size beyond the signed range enters as a negative extent.
      {"size wrapping negative", 0, 0, huge, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_position_restorable({c.x, c.y}, c.monitors), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessellar::lifecycle
