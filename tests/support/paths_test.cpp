/*
 * Checks a prefix test that compares whole path components, and a canonicalisation that returns
 * its input unchanged when the path cannot be resolved.
 */
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include "support_lib/temp_home.hpp"

namespace tessellar::support {
namespace {

namespace fs = std::filesystem;

TEST(Paths, PrefixesByComponents) {
  struct Case {
    fs::path path;
    fs::path base;
    bool below;
  };
  // Equal paths count as below, and doubled or trailing slashes do not matter. /a/bc shares only
  // characters with /a/b, not the component b.
  const Case cases[] = {
      {"/a/b/c", "/a/b", true}, {"/a/b", "/a/b/", true}, {"/a//b/c", "/a/b", true},
      {"/a/bc", "/a/b", false}, {"/a", "/a/b", false},   {"a/b", "/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(starts_with_components(c.path, c.base), c.below) << c.path << " " << c.base;
}

TEST(Paths, CanonicalOrTheSamePath) {
  const auto folder = fs::canonical(testing::make_temp_dir("canonical"));
  fs::create_directory(folder / "real");
  fs::create_directory_symlink(folder / "real", folder / "link");
  EXPECT_EQ(canonical_or_same(folder / "link" / "."), folder / "real");
  EXPECT_EQ(canonical_or_same(folder / "missing" / ".."), folder / "missing" / "..");
}

}  // namespace
}  // namespace tessellar::support
