#include "services/dashboard/conda/discovery/volume_sandbox.hpp"

#include <gtest/gtest.h>

#include "support_lib/fake_diskutil.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using testing::diskutil_fields;
using testing::FakeDiskutil;

// Turns success and failure into one string, so a table can hold expected paths and expected
// errors in the same column.
std::string describe(const error::Result<fs::path>& result) {
  if (!result) return "error: " + error::display_text(result.error());
  return result->string();
}

TEST(VolumeSandbox, BootVolumeRootTest) {
  // The link has the name of a boot volume but lies in a temporary folder, so it can only match by
  // being resolved to "/".
  const fs::path link = testing::make_temp_dir("links") / "Macintosh HD";
  fs::create_directory_symlink("/", link);
  const std::pair<fs::path, bool> cases[] = {
      {"/", true},
      {"//", true},
      {"/System/Volumes/Data", true},
      {link, true},
      {"/System/Volumesx", false},
      {"/Volumes/USB", false},
      {"relative", false},
      {testing::make_temp_dir("plain"), false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_system_root_mount(path), expected) << path;
}

TEST(VolumeSandbox, DataRootOfAMountList) {
  FakeDiskutil fake;  // for the volumes root
  const fs::path volumes = fake.volumes_root();
  const fs::path boot_link = fake.add_volume_link("Macintosh HD", "/");
  const std::string data_dir = toolchain::tessellar_data_dir().string();
  struct Case {
    const char* name;
    std::vector<fs::path> mounts;
    std::string expected;
  };
  // A system mount anywhere in the list leads to the data directory, even after "/mnt/a".
  // Otherwise a mount below the volumes root wins wherever it stands, and without one the first
  // mount is taken.
  const Case cases[] = {
      {"the boot volume with its link", {"/", boot_link}, data_dir},
      {"an external volume", {volumes / "USB"}, (volumes / "USB" / "Tessellar").string()},
      {"a volumes-root mount after another path", {"/mnt/usb", volumes / "USB"}, (volumes / "USB/Tessellar").string()},
      {"a volumes-root mount before another path", {volumes / "USB", "/mnt/usb"}, (volumes / "USB/Tessellar").string()},
      {"no volumes-root mount", {"/mnt/a", "/mnt/b"}, "/mnt/a/Tessellar"},
      {"a mount under /System/Volumes", {"/mnt/a", "/System/Volumes/Data"}, data_dir},
      {"no mount", {}, "error: Conda 环境状态异常。详情: 卷当前未挂载可用路径"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(tessellar_dir_from_mounts(c.mounts)), c.expected) << c.name;
}

TEST(VolumeSandbox, DataRootOfAVolumeByName) {
  FakeDiskutil fake;
  const auto usb = fake.add_volume_folder("USB");
  // The answers form a chain: the USB folder is the partition disk4s1, which is part of disk4,
  // which is its own whole disk. The physical list also names disk6, for which no mount is
  // registered.
  fake.answer(
      "info", usb.string(),
      diskutil_fields({{"Device Identifier:", "disk4s1"}, {"Part of Whole:", "disk4"}, {"Volume Name:", "USB"}}));
  fake.answer("info", "disk4s1", diskutil_fields({{"Part of Whole:", "disk4"}}));
  fake.answer("info", "disk4", diskutil_fields({{"Part of Whole:", "disk4"}}));
  fake.answer("list", "physical", "/dev/disk4 (external, physical):\n/dev/disk6 (external, physical):\n");
  // Blanks around the name are dropped, so a lone tab counts as empty. Case matters, so "usb" is
  // not found, while disk6 is found as a disk and refused only for having no mounted path.
  const std::pair<const char*, std::string> cases[] = {
      {" USB ", (usb / "Tessellar").string()},
      {"\t", "error: Conda 环境状态异常。详情: 卷名称不能为空"},
      {"usb", "error: 未找到名为 usb 的物理卷"},
      {"disk6", "error: 卷 disk6 当前未挂载可用路径"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(describe(resolve_volume_tessellar_dir(name)), expected) << name;
  EXPECT_EQ(describe(resolve_volume_tessellar_dir_for_disk({"USB", DiskKind::External, "disk4"})),
            (usb / "Tessellar").string());
}

TEST(VolumeSandbox, MambaRootIsCreatedWithTheDataRoot) {
  const fs::path volume = testing::make_temp_dir("USB");
  // The second round finds the folder already there and must succeed with the same path.
  for (int i = 0; i < 2; ++i) {
    auto root = ensure_mamba_root(volume / "Tessellar");
    ASSERT_TRUE(root) << root.error().detail;
    EXPECT_EQ(*root, volume / "Tessellar" / "mamba");
    EXPECT_TRUE(fs::is_directory(*root));
  }
  // A regular file stands where the data root should be, so no folder can be created below it.
  testing::write_file(volume / "blocked", "a file");
  auto refused = ensure_mamba_root(volume / "blocked");
  ASSERT_FALSE(refused);
  EXPECT_EQ(error::display_text(refused.error()), "网络连接或文件读写未能完成。详情: 无法创建 mamba 根目录 " +
                                                      (volume / "blocked/mamba").string() + ": Not a directory");
}

TEST(VolumeSandbox, MicromambaOfADataRootFallsBackToTheDataDirectory) {
  const fs::path external = testing::make_temp_dir("USB") / "Tessellar";
  // This has to come before the file below is written, since a micromamba in the data directory
  // would already serve as the fallback.
  auto missing = resolve_micromamba_for_data_dir(external);
  ASSERT_FALSE(missing);
  EXPECT_EQ(error::display_text(missing.error()),
            "Conda 环境状态异常。详情: 内置 micromamba 未就绪，请先完成欢迎页环境安装或在该卷安装工具链");

  const fs::path boot = toolchain::micromamba_bin(toolchain::tessellar_data_dir());
  fs::create_directories(boot.parent_path());
  // An empty file is enough, because resolving only looks for a regular file and does not run it.
  testing::write_file(boot, "");
  EXPECT_EQ(resolve_micromamba_for_data_dir(external).value(), boot);
  const fs::path own = toolchain::micromamba_bin(external);
  fs::create_directories(own);  // a folder is no program
  EXPECT_EQ(resolve_micromamba_for_data_dir(external).value(), boot);
  // The folder has to go first, as a file cannot be written at a path that a folder occupies.
  fs::remove(own);
  testing::write_file(own, "");
  EXPECT_EQ(resolve_micromamba_for_data_dir(external).value(), own);
}

TEST(VolumeSandbox, PrivateEnvironmentPrefixes) {
  const fs::path data_envs = toolchain::tessellar_data_dir() / "envs";
  fs::create_directories(data_envs);
  // The link's own path has no Tessellar component, so "geo" below it is accepted only if the link
  // is resolved to the data directory's envs folder.
  const fs::path link = testing::make_temp_dir("links") / "envs";
  fs::create_directory_symlink(data_envs, link);
  // "Tessellar" matches in any case but "envs" only as written, and a name must follow it. The
  // environment need not exist: no "geo" is created for any of these rows.
  const std::pair<fs::path, bool> cases[] = {
      {"/Volumes/USB/Tessellar/envs/geo", true},
      {"/Volumes/USB/TESSELLAR/envs/geo", true},
      {"/Volumes/USB/Tessellar/envs/geo/", true},
      {"/Volumes/USB/Other/envs/geo", false},
      {"/Volumes/USB/Tessellar/Envs/geo", false},
      {"/Volumes/USB/Tessellarr/envs/geo", false},
      {data_envs / "geo", true},
      {link / "geo", true},
      {"/Volumes/USB/Tessellar/envs", false},
      {"/Volumes/USB/Tessellar/env", false},
      {"envs/geo", false},
      {"geo", false},
      {"/", false},
  };
  for (const auto& [prefix, expected] : cases) EXPECT_EQ(is_managed_user_env_prefix(prefix), expected) << prefix;
}

}  // namespace
}  // namespace tessellar::conda
