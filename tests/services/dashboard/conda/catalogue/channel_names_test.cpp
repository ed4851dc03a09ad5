/*
 * Tables for cutting a conda channel, given as a URL, path or bare name, to its short name, and
 * for deciding which channels a portable manifest keeps.
 */
#include "services/dashboard/conda/catalogue/channel_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace tessellar::conda {
namespace {

TEST(ChannelNames, PackageRecordChannelsAreShortNames) {
  // conda-forge and the Anaconda main repository are recognised inside a longer path; otherwise
  // the last non-empty segment wins, so mirror/mychannel/osx-64 gives osx-64. Slashes alone are
  // left as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"conda-forge/osx-64", "conda-forge"},
      {"https://conda.anaconda.org/conda-forge/osx-arm64", "conda-forge"},
      {"https://repo.anaconda.com/pkgs/main/osx-64", "defaults"},
      {" defaults ", "defaults"},
      {"bioconda", "bioconda"},
      {"https://conda.anaconda.org/pytorch", "pytorch"},
      {"mirror/mychannel/", "mychannel"},
      {"mirror/mychannel/osx-64", "osx-64"},
      {"file:///", "file:"},
      {"///", "///"},
      {"   ", ""},
  };
  for (const auto& [channel, expected] : cases) EXPECT_EQ(normalize_channel(channel), expected) << channel;
}

// The lower-case name, and whether a portable manifest keeps it.
TEST(ChannelNames, OnlyDefaultsAndCondaForgeArePortable) {
  struct Case {
    const char* channel;
    const char* lower;
    bool portable;
  };
  // A label after conda-forge does not hide it, but bioconda/label/main ends up as main.
  const Case cases[] = {
      {" Conda-Forge ", "conda-forge", true},
      {"https://conda.anaconda.org/conda-forge/label/main", "conda-forge", true},
      {"HTTPS://REPO.ANACONDA.COM/pkgs/main", "defaults", true},
      {"https://mirror.example/Defaults/", "defaults", true},
      {"https://conda.anaconda.org/bioconda/label/main", "main", false},
      {"Bioconda", "bioconda", false},
      {"///", "///", false},
      {" ", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lower_channel_name(c.channel), c.lower) << c.channel;
    // A channel that is not portable gives no value, not an empty string.
    EXPECT_EQ(portable_channel(c.channel), c.portable ? std::optional<std::string>(c.lower) : std::nullopt)
        << c.channel;
  }
}

}  // namespace
}  // namespace tessellar::conda
