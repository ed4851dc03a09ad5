#include "services/dashboard/conda/discovery/scan_utils.hpp"

#include <gtest/gtest.h>

#include "support_lib/fake_diskutil.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

TEST(ScanUtils, WhereAPathLies) {
  testing::FakeDiskutil fake;  // the volumes root
  const fs::path volumes = fake.volumes_root();
  const fs::path usb = fake.add_volume_folder("USB");
  // Only the last component is upper-cased, to show that the volumes root is recognised whatever
  // its case. The cast to unsigned char is needed because toupper is undefined for negative char
  // values.
  const std::string volumes_upper = volumes.parent_path().string() + "/" + [&] {
    std::string name = volumes.filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }();
  struct Case {
    fs::path path;
    std::vector<fs::path> mounts;
    bool on_mounts;
    bool removable;
  };
  // The mount "/" does not cover what lies below the volumes root, yet it does cover the volumes
  // root itself. The path "USBx/env" starts with the text of the USB mount but is a sibling
  // folder, so mounts are matched by whole components.
  const Case cases[] = {
      {usb / "env", {"/"}, false, true},
      {"/opt/miniconda3", {"/"}, true, false},
      {usb / "env", {usb}, true, true},
      {usb.string() + "x/env", {usb}, false, true},
      {volumes_upper + "/data", {"/"}, false, true},
      {volumes, {"/"}, true, false},
      {"/System/Volumes/Data", {usb}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_on_any_mount(c.path, c.mounts), c.on_mounts) << c.path;
    EXPECT_EQ(is_removable_path(c.path), c.removable) << c.path;
  }
}

TEST(ScanUtils, SandboxPaths) {
  const fs::path data_dir = toolchain::tessellar_data_dir();
  // The folder name counts in any case but only as a whole component, so "Tessellarx" fails. A
  // folder above the data directory is not in the sandbox either.
  const std::pair<fs::path, bool> cases[] = {
      {data_dir / "envs" / "geo", true},
      {"/somewhere/TESSELLAR/envs/x", true},
      {"/somewhere/tessellar", true},
      {"/somewhere/Tessellarx/envs/x", false},
      {data_dir.parent_path().parent_path(), false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_sandbox_path(path), expected) << path;
}

TEST(ScanUtils, FolderSizeCountsRegularFilesOnly) {
  const auto folder = testing::make_temp_dir("size");
  fs::create_directories(folder / "a" / "b");
  testing::write_file(folder / "a" / "one", std::string(1000, 'x'));
  testing::write_file(folder / "a" / "b" / "two", std::string(24, 'y'));
  const auto big = testing::make_temp_dir("big") / "big";
  testing::write_file(big, std::string(100000, 'z'));
  fs::create_symlink(big, folder / "link-to-big");
  fs::create_directory_symlink(folder / "a", folder / "link-to-a");
  // 1000 + 24 = 1024 bytes. Following the file link would add 100000, and following the folder
  // link would count the same two files again.
  EXPECT_EQ(calculate_dir_size(folder), 1024u);
  EXPECT_EQ(calculate_dir_size(folder / "a" / "one"), 1000u);
  EXPECT_EQ(calculate_dir_size(folder / "link-to-big"), 0u);
  EXPECT_EQ(calculate_dir_size(folder / "missing"), 0u);
}

TEST(ScanUtils, TimesOfAFolder) {
  const auto folder = testing::make_temp_dir("times");
  const auto times = path_times(folder);
  // A UTC time such as 2024-03-01T10:00:00Z has 20 characters: 10 for the date, the T, 8 for the
  // time and the Z.
  ASSERT_EQ(times.modified_at.size(), 20u);
  EXPECT_EQ(times.modified_at.back(), 'Z');
  // Not every file system records a creation time, so an empty text is accepted here, but not for
  // the modification time.
  EXPECT_TRUE(times.created_at.empty() || times.created_at.size() == 20u) << times.created_at;
  EXPECT_EQ(path_times(folder / "missing").modified_at, "");
}

}  // namespace
}  // namespace tessellar::conda
