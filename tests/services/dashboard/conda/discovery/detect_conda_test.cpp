/*
 * Checks which conda installations and environments a scan lists for a volume, in which order and
 * under which names. Some tests hand a mount folder straight to scan_conda_on_mounts; others
 * resolve a volume name first through scan_conda_on_volume, which needs the fake disk list. Small
 * directory trees are built, scanned and turned into one line per installation for comparison.
 * They cover how deep and where the walk looks, how data roots differ from found conda roots, how
 * links are kept from listing an environment twice, and where one volume ends and another begins.
 */
#include "services/dashboard/conda/discovery/detect_conda.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "services/dashboard/conda/discovery/scan_utils.hpp"
#include "support_lib/conda_fixtures.hpp"
#include "support_lib/fake_diskutil.hpp"
#include "support_lib/files.hpp"
#include "support_lib/other_file_system.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

// "root relative to the mount (version): env env …" per installation, in result order.
std::vector<std::string> installation_lines(const CondaScanResult& result, const fs::path& mount) {
  // Kept as separate lines, since a caller may have to sort them before comparing.
  std::vector<std::string> lines;
  for (const auto& installation : result.installations) {
    std::string names;
    for (const auto& env : installation.environments) names += " " + env.name;
    // A purely textual step that doesn't resolve links, so the root has to be spelled with the
    // same mount path that was scanned.
    const auto relative = fs::path(installation.root).lexically_relative(mount).string();
    lines.push_back(fmt::format("{} ({}):{}", relative, installation.conda_version, names));
  }
  return lines;
}

std::string installations(const CondaScanResult& result, const fs::path& mount) {
  std::string text;
  for (const auto& line : installation_lines(result, mount)) text += (text.empty() ? "" : " | ") + line;
  return text;
}

CondaScanResult scan_mount(const fs::path& mount) {
  // Goes in with the mount path already known, so these tests need no fake disk list for looking
  // up a name.
  auto scanned = scan_conda_on_mounts("Fixture", {mount});
  EXPECT_TRUE(scanned) << error::display_text(scanned.error());
  // After a failure the callers go on with an empty result, and the reason has already been
  // reported above.
  return scanned.value_or(CondaScanResult{});
}

TEST(DetectConda, TheWalkFindsRootsWhereItMayLook) {
  struct Case {
    const char* name;
    std::vector<const char*> roots;
    const char* expected;
  };
  // The conda root itself may lie at most five levels below the mount: a/b/c/d/miniconda3 is the
  // fifth, one more folder puts it out of reach. Users is skipped only in that spelling, whereas
  // users is entered. Below a program folder only a child named like a distribution is looked at,
  // so neither Tools nor deep/mambaforge is reached. A found root ends the walk there, which keeps
  // pkgs/other out of the list.
  const Case cases[] = {
      {"five levels down", {"a/b/c/d/miniconda3"}, "a/b/c/d/miniconda3 (unknown): base"},
      {"six levels down", {"a/b/c/d/e/miniconda3"}, ""},
      {"skipped system folders",
       {"Users/me/anaconda3", "Library/conda", "WINDOWS/x", ".hidden/y", "Tessellar/z/w"},
       ""},
      {"lower-case twins are entered", {"users/me/anaconda3"}, "users/me/anaconda3 (unknown): base"},
      {"program folders hold distributions only",
       {"Program Files/Miniconda3", "Program Files/Tools", "program files (x86)/deep/mambaforge"},
       "Program Files/Miniconda3 (unknown): base"},
      {"below a conda root nothing is looked for",
       {"miniforge3", "miniforge3/pkgs/other"},
       "miniforge3 (unknown): base"},
  };
  for (const auto& c : cases) {
    // A new mount for each case, so Users and users never meet in one folder, which would merge
    // them on a file system that ignores case.
    const auto mount = testing::make_temp_dir("walk");
    for (const char* root : c.roots) testing::write_conda_env(mount / root);
    EXPECT_EQ(installations(scan_mount(mount), mount), c.expected) << c.name;
  }
}

TEST(DetectConda, TheWalkLeavesOutTheTemporaryFolder) {
  const auto mount = testing::make_temp_dir("walk");
  testing::write_conda_env(mount / "scratch" / "miniconda3");
  // The counterpart outside the temporary folder, which proves that the walk ran and left out only
  // scratch.
  testing::write_conda_env(mount / "opt" / "miniforge3");
  ::setenv("TMPDIR", (mount / "scratch").c_str(), 1);
  // The scan has to run while TMPDIR is set. The variable belongs to the whole process and is
  // removed right after, before it can affect other tests.
  const auto result = scan_mount(mount);
  ::unsetenv("TMPDIR");
  EXPECT_EQ(installations(result, mount), "opt/miniforge3 (unknown): base");
}

TEST(DetectConda, InstallationsAndTheirEnvironments) {
  const auto mount = testing::make_temp_dir("installs");
  testing::write_conda_env(mount / "miniconda3", {{"python", "3.11.9"}, {"conda", "24.1.2"}});
  // Its name begins with conda- too, but the version must come from the record of conda itself:
  // 24.1.2, not 2.2.0.
  testing::write_file(mount / "miniconda3" / "conda-meta" / "conda-package-handling-2.2-0.json",
                      R"({"name":"conda-package-handling","version":"2.2.0"})");
  testing::write_conda_env(mount / "miniconda3" / "envs" / "geo");
  // A folder below envs without an interpreter is no environment and must not appear beside geo.
  fs::create_directories(mount / "miniconda3" / "envs" / "empty");
  // A root whose own prefix has no interpreter still counts through its environments; another
  // package's record named conda-* gives no conda version.
  fs::create_directories(mount / "opt" / "mambaforge" / "conda-meta");
  testing::write_file(mount / "opt" / "mambaforge" / "conda-meta" / "conda-libmamba-solver-24.1-0.json",
                      R"({"name":"conda-libmamba-solver","version":"24.1.0"})");
  testing::write_conda_env(mount / "opt" / "mambaforge" / "envs" / "lab");
  // A root without any valid environment is not listed.
  fs::create_directories(mount / "opt" / "anaconda3" / "conda-meta");
  // A second way to the same installation, which must not produce a second line.
  fs::create_directory_symlink(mount / "miniconda3", mount / "opt" / "conda-link");

  const auto result = scan_mount(mount);
  auto lines = installation_lines(result, mount);  // walk roots come in listing order
  // The order in which a directory is listed isn't fixed, so the lines are sorted to make the
  // comparison stable.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"miniconda3 (24.1.2): base geo", "opt/mambaforge (unknown): lab"}));
  // Counts environments, not installations: base and geo of the first, lab of the second.
  EXPECT_EQ(result.total_envs, 3u);
  EXPECT_TRUE(result.is_env);
  // Environments alone don't set this flag; it takes a conda or mamba program file, as the next
  // test shows.
  EXPECT_FALSE(result.is_exe);
  EXPECT_EQ(result.mount_paths, std::vector<std::string>{mount.string()});
}

TEST(DetectConda, ExecutablesAreNoticedWithoutEnvironments) {
  // The file name is compared whole and without case: MAMBA.EXE counts, condax doesn't. Folders
  // the walk skips aren't searched for programs either, so conda below Users goes unnoticed.
  const std::pair<const char*, bool> cases[] = {
      {"tools/MAMBA.EXE", true},           {"tools/micromamba", true}, {"tools/condax", false},
      {"miniforge-tools/bin/mamba", true}, {"Users/me/conda", false},
  };
  for (const auto& [file, found] : cases) {
    const auto mount = testing::make_temp_dir("exe");
    fs::create_directories((mount / file).parent_path());
    testing::write_file(mount / file, "#!tool\n");
    const auto result = scan_mount(mount);
    EXPECT_EQ(result.is_exe, found) << file;
    // A program file sets only its own flag and must not create an installation or an environment.
    EXPECT_TRUE(result.installations.empty());
    EXPECT_FALSE(result.is_env);
  }
}

TEST(DetectConda, DataRootsComeFirstWithTheirBaseNamedTessellar) {
  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes(fake);
  const auto usb = volumes.add("USB");
  // Written before alpha, yet expected after it: the base comes first and the others follow by
  // name.
  testing::write_conda_env(usb / "Tessellar" / "envs" / "zeta");
  testing::write_conda_env(usb / "Tessellar" / "envs" / "alpha");
  testing::write_conda_env(usb / "Tessellar" / "env");
  fs::create_directories(usb / "Tessellar" / "mamba" / "bin");
  // This file is what sets is_exe below, as environments alone leave it false. The version label
  // micromamba doesn't depend on it, since the data root of the links test has no such file and
  // shows the same label.
  testing::write_file(usb / "Tessellar" / "mamba" / "bin" / "micromamba", "#!micromamba\n");
  testing::write_conda_env(usb / "anaconda3");
  // Reached through a link, an environment inside the data root is not listed a second time.
  fs::create_directory_symlink(usb / "Tessellar" / "envs" / "alpha", usb / "alpha-link");

  const auto scanned = scan_conda_on_volume(" USB ");
  ASSERT_TRUE(scanned) << error::display_text(scanned.error());
  EXPECT_EQ(scanned->volume_name, "USB");
  EXPECT_EQ(installations(*scanned, usb), "Tessellar (micromamba): tessellar alpha zeta | anaconda3 (unknown): base");
  const auto& sandbox = scanned->installations.at(0);
  EXPECT_TRUE(sandbox.on_removable_media);
  EXPECT_TRUE(sandbox.environments[0].is_base);
  // Lying in a data root decides the kind, even though the volume is removable; anaconda3 on the
  // same volume is classed as removable.
  for (const auto& env : sandbox.environments) EXPECT_EQ(env.location_kind, kLocationSandbox);
  EXPECT_EQ(scanned->installations.at(1).environments.at(0).location_kind, kLocationRemovable);
  EXPECT_TRUE(scanned->is_exe);

  // Blanks alone are trimmed to an empty name and get a message of their own, distinct from that
  // of a name no volume has.
  const std::pair<const char*, const char*> refused[] = {
      {"  ", "Conda 环境状态异常。详情: 卷名称不能为空"},
      {"Nowhere", "未找到名为 Nowhere 的物理卷"},
  };
  for (const auto& [name, message] : refused) {
    const auto failed = scan_conda_on_volume(name);
    ASSERT_FALSE(failed) << name;
    EXPECT_EQ(error::display_text(failed.error()), message);
  }
}

TEST(DetectConda, AnEnvironmentReachedThroughLinksIsListedOnceWhereItLies) {
  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes(fake);
  const auto usb = volumes.add("USB");
  const auto envs = usb / "Tessellar" / "envs";
  testing::write_conda_env(envs / "alpha");
  testing::write_conda_env(usb / "miniconda3");
  testing::write_conda_env(usb / "miniconda3" / "envs" / "geo");
  // The conda root lists geo itself; the data root's link to it and the alias beside it add nothing.
  fs::create_directory_symlink(usb / "miniconda3" / "envs" / "geo", envs / "geo-link");
  // The target is relative and is resolved from the folder of the link, so it means the geo folder
  // beside it.
  fs::create_directory_symlink("geo", usb / "miniconda3" / "envs" / "geo-alias");
  // An environment no installation lists stays listed, once, through the first of two links.
  testing::write_conda_env(usb / "Users" / "me" / "envs" / "solo");
  // The real folder lies below Users, which the walk skips, so these two links are the only way to
  // it. It is listed under its real name solo, not as solo-a.
  fs::create_directory_symlink(usb / "Users" / "me" / "envs" / "solo", envs / "solo-a");
  fs::create_directory_symlink(usb / "Users" / "me" / "envs" / "solo", envs / "solo-b");

  const auto scanned = scan_conda_on_volume("USB");
  ASSERT_TRUE(scanned) << error::display_text(scanned.error());
  EXPECT_EQ(installations(*scanned, usb), "Tessellar (micromamba): alpha solo | miniconda3 (unknown): base geo");
  // The four are alpha, solo, base and geo; the three links into geo and solo beyond the first one
  // to solo add nothing to the count.
  EXPECT_EQ(scanned->total_envs, 4u);
  std::vector<std::string> paths;
  for (const auto& installation : scanned->installations) {
    for (const auto& env : installation.environments) paths.push_back(env.python_path);
  }
  // Interpreter paths are reported with links resolved, so the expected ones have to start from
  // the real path of the volume. The temporary folder may itself lie behind a link.
  const auto canonical_usb = fs::canonical(usb);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       (canonical_usb / "Tessellar/envs/alpha/bin/python").string(),
                       (canonical_usb / "Users/me/envs/solo/bin/python").string(),
                       (canonical_usb / "miniconda3/bin/python").string(),
                       (canonical_usb / "miniconda3/envs/geo/bin/python").string(),
                   }));
}

// The environment in the data directory exists during both scans; only the mount changes. It is
// missing when the mount is a folder beside it and present when the mount contains it.
TEST(DetectConda, TheDataDirectoryCountsOnlyOnItsVolume) {
  const fs::path data_dir = toolchain::tessellar_data_dir();
  testing::write_conda_env(data_dir / "env");
  const auto elsewhere = testing::make_temp_dir("elsewhere");
  EXPECT_TRUE(scan_mount(elsewhere).installations.empty());
  const auto home = scan_mount(testing::test_home());
  ASSERT_EQ(home.installations.size(), 1u);
  EXPECT_EQ(home.installations[0].root, data_dir.string());
  EXPECT_EQ(home.installations[0].environments.at(0).name, "tessellar");
}

// A walk from a volume that holds the volumes root (as "/" does) lists nothing of the volumes
// mounted there, so their prefixes stay theirs.
TEST(DetectConda, AWalkNeverEntersAnotherVolume) {
  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes(fake);
  const auto usb = volumes.add("USB");
  testing::write_conda_env(usb / "miniconda3");
  // An installation on the scanned side. Without it an empty result would pass as well, even if
  // the walk had found nothing at all.
  const auto outside = testing::make_temp_dir("outside");
  testing::write_conda_env(outside / "local" / "miniconda3");

  // The test home holds the volumes root, just as "/" does on a real machine, so USB lies within
  // reach by path.
  const auto boot = scan_mount(testing::test_home());
  for (const auto& installation : boot.installations) {
    EXPECT_FALSE(installation.root.starts_with(fake.volumes_root().string())) << installation.root;
  }
  EXPECT_EQ(installations(boot, testing::test_home()),
            outside.lexically_relative(testing::test_home()).string() + "/local/miniconda3 (unknown): base");
}

// Another volume's file system reached through a link from this one is not walked either.
TEST(DetectConda, ALinkIntoAnotherVolumesFileSystemIsNotFollowed) {
  const testing::OtherFileSystemFolder other("/");
  if (!other.available()) GTEST_SKIP() << "no separate file system at /dev/shm";
  const fs::path& other_disk = other.path();
  testing::write_conda_env(other_disk / "miniconda3");
  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes(fake);
  // The same folder is both registered as a volume and linked from the local mount, so both scans
  // below could find the same installation.
  volumes.add("Stick", other_disk);
  const auto mount = testing::make_temp_dir("local");
  fs::create_directory_symlink(other_disk, mount / "stick");

  const auto local = scan_mount(mount);
  // The control for the empty local result: scanned as its own volume, the folder does yield the
  // installation, so it was the file system boundary that kept it out.
  const auto stick = scan_conda_on_volume("Stick");
  EXPECT_TRUE(local.installations.empty()) << installations(local, mount);
  ASSERT_TRUE(stick);
  ASSERT_EQ(stick->installations.size(), 1u);
  EXPECT_EQ(stick->installations[0].root, (other_disk / "miniconda3").string());
}

TEST(DetectConda, DistributionNames) {
  // Case doesn't matter, and a version may follow directly, as in Miniconda3. The names mamba and
  // micromamba count alone or with a hyphen after them, which lets mamba-1.5 in and keeps mambas
  // out.
  const std::pair<const char*, bool> cases[] = {
      {"Miniconda3", true}, {"anaconda3", true},  {"MambaForge", true}, {"miniforge3", true},
      {"mamba", true},      {"micromamba", true}, {"mamba-1.5", true},  {"micromamba-2", true},
      {"mambas", false},    {"Tools", false},     {"", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(looks_like_conda_distro_dir(name), expected) << name;
}

}  // namespace
}  // namespace tessellar::conda
