#include "services/dashboard/conda/discovery/scan_exclusions.hpp"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support_lib/home_override.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

TEST(ScanExclusions, OtherPeoplesHomesAreLeftOut) {
  const std::vector<Account> accounts{
      {0, "/root"},
      {1, "/usr/sbin"},           // a service's
      {33, "/var/www"},           // a service's
      {1000, "/home/ada"},        // the user's own
      {1001, "/home/bob/"},       // another person's
      {1002, "/home/bob"},        // the same folder again
      {1003, "/"},                // never the whole machine
      {1004, "/home"},            // holds the user's own home
      {1005, "/home/ada/guest"},  // below the user's own home
      {65534, "/nonexistent"},    // nobody
  };
  EXPECT_EQ(other_peoples_homes(accounts, 1000, "/home/ada"),
            (std::vector<fs::path>{"/root", "/home/bob", "/home/ada/guest"}));
  // Root's own home stays in for root.
  EXPECT_EQ(other_peoples_homes(accounts, 0, "/root/"),
            (std::vector<fs::path>{"/home/ada", "/home/bob", "/home", "/home/ada/guest"}));
}

TEST(ScanExclusions, TheSystemsTemporaryFoldersAreLeftOut) {
  const testing::HomeOverride home("/home/ada");
  ::setenv("TMPDIR", "/run/user/1000/tmp", 1);
  const auto folders = folders_left_out_of_scans();
  for (const char* folder : {"/tmp", "/var/tmp", "/run/user/1000/tmp"}) {
    EXPECT_NE(std::find(folders.begin(), folders.end(), fs::path(folder)), folders.end()) << folder;
  }
}

// A home below a temporary folder (as a test's) stays in, and only it.
TEST(ScanExclusions, AHomeInsideATemporaryFolderStaysIn) {
  const fs::path scratch = testing::make_temp_dir("scratch");
  for (const char* folder : {"a/home", "a/beside", "other"}) fs::create_directories(scratch / folder);
  const std::string own_home = (scratch / "a" / "home").string();
  const testing::HomeOverride home(own_home.c_str());
  ::setenv("TMPDIR", scratch.c_str(), 1);
  const auto folders = folders_left_out_of_scans();
  const auto left_out = [&](const fs::path& folder) {
    return std::find(folders.begin(), folders.end(), folder) != folders.end();
  };
  EXPECT_TRUE(left_out(scratch / "other"));
  EXPECT_TRUE(left_out(scratch / "a" / "beside"));
  for (const auto& kept : {scratch, scratch / "a", scratch / "a" / "home"}) EXPECT_FALSE(left_out(kept)) << kept;
}

}  // namespace
}  // namespace tessellar::conda
