/*
 * Pins down which file the updater replaces, which platform keys go with that file, and when an
 * install is refused. A target is resolved from a bundle variable and the path of the running
 * program; its kind selects the platform keys, and the path is then checked together with a probe
 * that tells whether its folder can be written. Most refusals are tested with stub probes, and the
 * last test runs the real probe against a folder whose permissions change.
 */
#include "shell/updater/install_target.hpp"

#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::updater {
namespace {

namespace fs = std::filesystem;

TEST(InstallTarget, ASingleFileBundleNamedByItsVariableIsTheTarget) {
  const auto folder = testing::make_temp_dir("target");
  const auto executable = folder / "tessellar-studio";
  const auto bundle = folder / "Tessellar.AppImage";
  testing::write_file(executable, "elf");
  testing::write_file(bundle, "bundle");
  // The last row runs through this link and must get the executable itself back, so a link is
  // never the file to be replaced.
  fs::create_symlink(executable, folder / "link");
  struct Case {
    const char* appimage;
    fs::path running;
    fs::path path;
    BundleKind kind;
  };
  // The table stores bare pointers taken from these strings, so they must outlive the loop.
  const std::string bundle_text = bundle.string(), folder_text = folder.string(), missing = (folder / "gone").string();
  // The variable wins only in the row where it names an existing file. Unset, empty, a folder and
  // a missing path each fall back to the running program as a plain binary.
  for (const auto& c : std::vector<Case>{
           {bundle_text.c_str(), executable, bundle, BundleKind::AppImage},
           {nullptr, executable, executable, BundleKind::Binary},
           {"", executable, executable, BundleKind::Binary},
           {folder_text.c_str(), executable, executable, BundleKind::Binary},
           {missing.c_str(), executable, executable, BundleKind::Binary},
           {nullptr, folder / "link", executable, BundleKind::Binary},
       }) {
    const auto target = resolve_install_target(c.appimage, c.running);
    EXPECT_EQ(target.path, c.path) << (c.appimage ? c.appimage : "(unset)");
    EXPECT_EQ(target.kind, c.kind) << (c.appimage ? c.appimage : "(unset)");
  }
}

TEST(InstallTarget, PlatformKeysNameTheBundleKindFirst) {
  // The order matters: release_asset_for takes the first key that a manifest has, so the specific
  // key must stand before the generic one.
  EXPECT_EQ(platform_keys_for(BundleKind::AppImage),
            (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
  EXPECT_EQ(platform_keys_for(BundleKind::Binary), (std::vector<std::string>{"linux-x86_64-bin", "linux-x86_64"}));
}

TEST(InstallTarget, RefusesPackageManagerFilesUnwritableFoldersAndNonFiles) {
  const auto folder = testing::make_temp_dir("target");
  const auto executable = folder / "tessellar-studio";
  testing::write_file(executable, "elf");
  // Stub probes fix the answer about the folder, so the result does not depend on the rights of
  // the user running the tests.
  const auto writable = [](const fs::path&) { return true; };
  const auto read_only = [](const fs::path&) { return false; };
  struct Case {
    fs::path path;
    WritableProbe probe;
    std::optional<std::string> refusal;
  };
  const std::string prefix = "cannot install the update over ";
  // The /usr row and the two rows for non-files use the probe that says yes, which proves that the
  // path alone causes those refusals.
  for (const auto& c : std::vector<Case>{
           {executable, writable, std::nullopt},
           {"/usr/bin/env", writable,
            prefix + "/usr/bin/env: it lies under /usr, which the system's package manager owns; update it with the "
                     "package manager"},
           {executable, read_only,
            prefix + executable.string() + ": this user cannot write its folder " + folder.string() +
                ", and the updater does not ask for elevated rights"},
           {folder, writable, prefix + folder.string() + ": it is not a regular file"},
           {folder / "gone", writable, prefix + (folder / "gone").string() + ": it is not a regular file"},
       }) {
    EXPECT_EQ(install_refusal({c.path, BundleKind::Binary}, c.probe), c.refusal) << c.path;
  }
}

TEST(InstallTarget, TheRealProbeSeesAFolderWithoutWriteAccess) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write every folder";
  const auto folder = testing::make_temp_dir("locked");
  // Read and execute without write: the folder can still be listed and entered, so only the
  // missing write right can turn the probe's answer.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(folder_writable_by_user(folder));
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_TRUE(folder_writable_by_user(folder));
}

}  // namespace
}  // namespace tessellar::updater
