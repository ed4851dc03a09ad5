/*
 * Checks that reading an environment's detail text through kept_env_detail gives what the text
 * itself says, whether the lists are decoded anew or shared from an earlier read. A helper writes
 * a text for one package, the tests read it under a prefix, and the decoded names are compared
 * with the ones it was written from. The order of reads matters, because what was read before
 * under the same prefix is exactly what must not leak into the next answer.
 */
#include "services/dashboard/conda/discovery/kept_env_details.hpp"

#include <gtest/gtest.h>

namespace tessellar::conda {
namespace {

// The package name is also the only spec of the single history transaction, so one text lets a
// test check both the package list and the history.
std::string detail_of(const std::string& package, const std::string& version) {
  CondaPackageInfo info;
  info.name = package;
  info.version = version;
  info.depends = {"python >=3.11"};
  return write_env_detail({info}, {{1, "2024-03-01 10:00:00", "create", "conda create", {package}}});
}

std::vector<std::string> names_and_versions(const EnvDetail& detail) {
  std::vector<std::string> out;
  for (const auto& package : detail.packages) out.push_back(package.name + "=" + package.version);
  return out;
}

// Whatever was kept before, each read gives what decoding the text gives.
TEST(KeptEnvDetails, EveryReadMatchesItsOwnText) {
  const std::string prefix = "/Volumes/Disk/miniconda3/envs/geo";
  const auto first = detail_of("numpy", "1.26.4");
  const auto second = detail_of("numpy", "2.0.0");
  // An answer looked up by prefix alone would still say 1.26.4 on the third read, where the text
  // already says 2.0.0.
  const std::vector<std::pair<std::string, std::vector<std::string>>> reads = {
      {first, {"numpy=1.26.4"}},
      {first, {"numpy=1.26.4"}},  // kept
      {second, {"numpy=2.0.0"}},  // the text changed under the same prefix
      {first, {"numpy=1.26.4"}},  // and back
  };
  for (const auto& [text, expected] : reads) {
    const auto read = kept_env_detail(prefix, text);
    ASSERT_TRUE(read);
    EXPECT_EQ(names_and_versions(*read), expected);
    ASSERT_EQ(read->history_transactions.size(), 1u);
    EXPECT_EQ(read->history_transactions[0].specs, std::vector<std::string>{"numpy"});
  }
  // An unchanged text shares the lists decoded before.
  EXPECT_EQ(kept_env_detail(prefix, first), kept_env_detail(prefix, first));
  // Another prefix with the same text keeps its own.
  EXPECT_EQ(names_and_versions(*kept_env_detail("/Volumes/Disk/miniconda3", first)),
            std::vector<std::string>{"numpy=1.26.4"});
}

TEST(KeptEnvDetails, AnUnreadableTextIsRefusedAndTheLastGoodOneStillServes) {
  const std::string prefix = "/Volumes/Disk/other";
  const auto good = detail_of("gdal", "3.9.0");
  ASSERT_TRUE(kept_env_detail(prefix, good));
  // Being valid JSON is not enough: an object with nothing but an empty package list is refused
  // just like text that is no JSON.
  EXPECT_FALSE(kept_env_detail(prefix, R"({"packages":[]})"));
  EXPECT_FALSE(kept_env_detail(prefix, "not json"));
  const auto again = kept_env_detail(prefix, good);
  ASSERT_TRUE(again);
  EXPECT_EQ(names_and_versions(*again), std::vector<std::string>{"gdal=3.9.0"});
}

}  // namespace
}  // namespace tessellar::conda
