/*
 * Pins which version texts parse and how parsed versions are ordered, first by precedence alone
 * and then with build metadata as a tie-breaker.
 */
#include "support/semver.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace tessellar::support {
namespace {

TEST(SemanticVersion, PrecedenceFollowsTheStandard) {
  // Each version is newer than the one before it.
  const std::vector<const char*> ascending = {"0.4.0",      "0.4.1-alpha",  "0.4.1-alpha.1", "0.4.1-alpha.beta",
                                              "0.4.1-beta", "0.4.1-beta.1", "0.4.1-beta.2",  "0.4.1-beta.11",
                                              "0.4.1-rc.1", "0.4.1",        "0.4.2",         "1.0.0"};
  // Neighbours are compared in both directions, so a comparison that ignores the order of its
  // arguments fails. Numeric parts compare as numbers: beta.2 comes before beta.11, though as text
  // it would come after.
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto older = parse_semantic_version(ascending[i]), newer = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(older && newer) << ascending[i];
    EXPECT_LT(compare_versions(*older, *newer), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_versions(*newer, *older), 0);
  }
  EXPECT_EQ(compare_versions(*parse_semantic_version("1.2.3+build.5"), *parse_semantic_version("1.2.3")), 0);
}

TEST(SemanticVersion, RefusesMalformedTexts) {
  // Leading zeros are refused in the core and in numeric pre-release parts, as are empty parts and
  // a "v" prefix.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-beta..1", "1.2.3-01",
                           "v1.2.3", "1.2.3+", "1.2.3-be ta"}) {
    EXPECT_FALSE(parse_semantic_version(text)) << text;
  }
}

TEST(SemanticVersion, BuildMetadataBreaksOnlyTiesOfPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of compare_versions_and_builds(a, b)
  };
  // Builds follow the same part rules: 5 is below 11, and a number is below a word. They count
  // only after precedence ties, so 1.2.4 beats 1.2.3+zzz.
  for (const auto& c : std::vector<Case>{{"1.2.3+build.5", "1.2.3", 1},
                                         {"1.2.3+build.5", "1.2.3+build.11", -1},
                                         {"1.2.3+2", "1.2.3+a", -1},
                                         {"1.2.3+exp", "1.2.3+exp", 0},
                                         {"1.2.4", "1.2.3+zzz", 1},
                                         {"1.2.3-beta+9", "1.2.3", -1}}) {
    const int got = compare_versions_and_builds(*parse_semantic_version(c.a), *parse_semantic_version(c.b));
    // Reduces the result to -1, 0 or 1, since only its sign is compared.
    EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace tessellar::support
