/*
 * Checks where the data root, cache and tools are placed, and with which environment gcloud would
 * be started. The path tests build on the HOME and XDG variables that each test gets afresh. The
 * gcloud tests share a temporary data root and choose an outcome by which files they create in it.
 * They then inspect the command or error that prepare_gcloud_command() returns; gcloud itself is
 * not run.
 */
#include "toolchain/toolchain_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "support_lib/home_override.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::toolchain {
namespace {

namespace fs = std::filesystem;

TEST(TessellarDataDir, FallsBackFromHomeToUserProfileToTheWorkingFolder) {
  struct Case {
    const char* home;
    const char* userprofile;
    const char* expected;
  };
  // Only an unset HOME falls through to USERPROFILE, and with neither set the path starts at `./`.
  // An empty HOME counts as set: the last case ignores USERPROFILE and gives a relative path
  // without the `./`, which fs::path compares as different.
  const Case cases[] = {
      {"/home/me", "/home/other", "/home/me/.local/share/Tessellar/env"},
      {nullptr, "/home/example", "/home/example/.local/share/Tessellar/env"},
      {nullptr, nullptr, "./.local/share/Tessellar/env"},
      {"", "/home/example", ".local/share/Tessellar/env"},
  };
  for (const auto& c : cases) {
    const testing::HomeOverride scope(c.home);
    c.userprofile ? setenv("USERPROFILE", c.userprofile, 1) : unsetenv("USERPROFILE");
    EXPECT_EQ(tessellar_data_dir(), fs::path(c.expected)) << (c.home ? c.home : "(unset)");
  }
}

TEST(TessellarDataDir, AnEarlierVersionsDataRootStaysWhereItIs) {
  const fs::path legacy = testing::test_home() / "Library" / "Application Support" / "Tessellar" / "env";
  // Asked before the older folder exists, this gives the XDG location. The second call answers
  // differently once the folder is there, so the result must not be cached between calls.
  EXPECT_EQ(tessellar_data_dir(), fs::path(std::getenv("XDG_DATA_HOME")) / "Tessellar" / "env");
  fs::create_directories(legacy / "envs");
  EXPECT_EQ(tessellar_data_dir(), legacy);
}

// A data root below the test's HOME uses the shared cache folder, while one on another volume
// keeps its cache inside itself.
TEST(CacheDir, IsTheDesktopsCacheFolderForTheBootVolumeOnly) {
  EXPECT_EQ(cache_dir(tessellar_data_dir()), fs::path(std::getenv("XDG_CACHE_HOME")) / "com.geo.tessellar");
  EXPECT_EQ(cache_dir("/run/media/ada/USB/Tessellar"), fs::path("/run/media/ada/USB/Tessellar/cache"));
}

TEST(ToolchainLocations, AreJoinedOntoTheDataRoot) {
  EXPECT_EQ(micromamba_bin("/d"), fs::path("/d/mamba/bin/micromamba"));
  EXPECT_EQ(python_bin("/d"), fs::path("/d/env/bin/python"));
  EXPECT_EQ(gcloud_bin("/d"), fs::path("/d/google-cloud-sdk/bin/gcloud"));
}

TEST(NormalizeOutput, DecodesLossilyAndTrims) {
  EXPECT_EQ(normalize_output("\n  abc \r\n"), "abc");
  // The byte FF cannot occur in UTF-8, so it turns into U+FFFD, which is EF BF BD. The `y` is no
  // hexadecimal digit and so ends the escape before it.
  EXPECT_EQ(normalize_output("x\xFFy"), "x\xEF\xBF\xBDy");
}

TEST(MakeExecutable, ReplacesThePermissionBits) {
  const auto dir = testing::make_temp_dir("exec");
  std::ofstream(dir / "tool") << "#!/bin/sh\n";
  // Starting from 0600 tells setting from adding: execute bits added for everyone would give 0711,
  // not the expected 0755.
  fs::permissions(dir / "tool", fs::perms(0600), fs::perm_options::replace);
  ASSERT_TRUE(make_executable(dir / "tool").has_value());
  struct stat info {};
  ASSERT_EQ(stat((dir / "tool").c_str(), &info), 0);
  // The mask drops the file type but keeps the set-user-ID, set-group-ID and sticky bits, which
  // must be clear.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  auto missing = make_executable(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(error::display_text(missing.error()), "网络连接或文件读写未能完成。详情: No such file or directory");
}

class PrepareGcloudCommand : public ::testing::Test {
 protected:
  fs::path root = testing::make_temp_dir("data");
  // An empty file without execute permission is enough, as the tests that expect a command pass
  // with just these.
  void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "";
  }
};

// With both pieces absent the error names gcloud, so that check comes first; Python is reported
// only once gcloud exists. The configuration folder must not appear on either failure.
TEST_F(PrepareGcloudCommand, NamesTheFirstMissingPieceAndCreatesNothing) {
  auto neither = prepare_gcloud_command(root);
  ASSERT_FALSE(neither.has_value());
  EXPECT_EQ(error::display_text(neither.error()),
            "gcloud 运行遭遇阻碍。详情: 未找到 gcloud: " + gcloud_bin(root).string());

  touch(gcloud_bin(root));
  auto no_python = prepare_gcloud_command(root);
  ASSERT_FALSE(no_python.has_value());
  EXPECT_EQ(error::display_text(no_python.error()),
            "Conda 环境状态异常。详情: 未找到 Python 沙箱: " + python_bin(root).string());
  EXPECT_FALSE(fs::exists(root / "gcloud-config"));
}

TEST_F(PrepareGcloudCommand, GivesGcloudWithItsPrivateConfiguration) {
  touch(gcloud_bin(root));
  touch(python_bin(root));
  auto command = prepare_gcloud_command(root);
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->program, gcloud_bin(root));
  const support::EnvPairs expected{{"CLOUDSDK_CONFIG", (root / "gcloud-config").string()},
                                   {"CLOUDSDK_PYTHON", python_bin(root).string()}};
  EXPECT_EQ(command->envs, expected);
  EXPECT_TRUE(command->args.empty());
  EXPECT_TRUE(fs::is_directory(root / "gcloud-config"));
}

// Sets every variable to the same marker value and looks for it in the environment the child would
// get. Account, credential and configuration settings must be gone, while proxy and certificate
// settings pass through.
TEST_F(PrepareGcloudCommand, KeepsNoneOfTheUsersOwnGcloudSettingsButTheNetworkOnes) {
  touch(gcloud_bin(root));
  touch(python_bin(root));
  struct Variable {
    const char* name;
    bool kept;
  };
  const Variable variables[] = {
      {"GOOGLE_APPLICATION_CREDENTIALS", false},
      {"CLOUDSDK_CORE_ACCOUNT", false},
      {"CLOUDSDK_ACTIVE_CONFIG_NAME", false},
      {"CLOUDSDK_AUTH_ACCESS_TOKEN_FILE", false},
      {"CLOUDSDK_CONFIG", false},
      {"CLOUDSDK_PROXY_ADDRESS", true},
      {"CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE", true},
      {"https_proxy", true},
      {"NO_PROXY", true},
  };
  for (const auto& v : variables) setenv(v.name, "/somewhere", 1);
  auto command = prepare_gcloud_command(root);
  ASSERT_TRUE(command.has_value());
  // Computed while the variables are still set, since the environment to inherit is what is being
  // tested.
  const auto env = support::child_environment(command->envs, command->removed_envs);
  for (const auto& v : variables) unsetenv(v.name);
  for (const auto& v : variables) {
    // Entries are compared whole, so CLOUDSDK_CONFIG counts 0 here although the child does get
    // that variable, with another value.
    const std::string inherited = std::string(v.name) + "=/somewhere";
    EXPECT_EQ(std::ranges::count(env, inherited), v.kept ? 1 : 0) << v.name;
  }
  // Exactly one: the private folder replaces the inherited value and is not added as a second
  // entry.
  EXPECT_EQ(std::ranges::count(env, "CLOUDSDK_CONFIG=" + (root / "gcloud-config").string()), 1);
}

// Both programs exist, so the call gets as far as the configuration folder, which cannot be
// created where a regular file has its name.
TEST_F(PrepareGcloudCommand, AFileInPlaceOfTheConfigurationFolderIsAnIoError) {
  touch(gcloud_bin(root));
  touch(python_bin(root));
  touch(root / "gcloud-config");
  auto command = prepare_gcloud_command(root);
  ASSERT_FALSE(command.has_value());
  EXPECT_EQ(command.error().kind, error::ErrorKind::Io);
}

}  // namespace
}  // namespace tessellar::toolchain
