/*
 * Checks how text from diskutil becomes a table of physical disks with a name, a kind and an
 * identifier, and how a volume name is resolved to mount paths. The helpers script a FakeDiskutil:
 * one builds the answer to `list physical`, the others add mounts together with the `info` answers
 * that lead from a mount to its disk. The functions under test are handed no reference to the
 * fake, so it has to exist and hold its answers before a scan or a lookup starts. The naming and
 * parsing rules are also tested directly on literal input, without a fake.
 */
#include "services/dashboard/conda/discovery/detect_hardware.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "support/json_record.hpp"
#include "support/json_text.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/fake_diskutil.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using testing::diskutil_fields;
using testing::FakeDiskutil;

// The table that follows a disk line in a listing. Its rows also mention disk0, yet a listing of
// disk5 alone must yield disk5 alone, so table rows may not be taken for disk lines.
const std::string kDiskHeader =
    "   #:                       TYPE NAME                    SIZE       IDENTIFIER\n"
    "   0:      GUID_partition_scheme                        *500.3 GB   disk0\n";

// Puts the same table and a blank line after each given disk line. Only the "/dev/diskN (...)"
// lines differ between cases; an empty vector would give an empty text.
std::string listing(const std::vector<std::string>& disk_lines) {
  std::string text;
  for (const auto& line : disk_lines) text += line + "\n" + kDiskHeader + "\n";
  return text;
}

// A Mac's boot disk: "/" on an APFS volume whose container lives on disk0s2, and the volumes
// root's link to "/".
void boot_disk(FakeDiskutil& fake) {
  // One answer serves both "/" and the link, because both lead to the same device. That is what
  // makes the boot disk visible twice and lets the tests check that it is listed once.
  const auto root = diskutil_fields({{"Device Identifier:", "disk3s1s1"},
                                     {"Part of Whole:", "disk3"},
                                     {"Volume Name:", "Macintosh HD"},
                                     {"Mount Point:", "/"}});
  fake.answer("info", "/", root);
  fake.answer("info", fake.add_volume_link("Macintosh HD", "/").string(), root);
  // This answer offers two ways on: the whole disk3 and the physical store disk0s2. The tests
  // expect the name on disk0, so the store has to be followed rather than disk3, which is listed
  // as synthesized.
  fake.answer(
      "info", "disk3s1s1",
      diskutil_fields(
          {{"Device Identifier:", "disk3s1s1"}, {"Part of Whole:", "disk3"}, {"APFS Physical Store:", "disk0s2"}}));
}

// A volume in the volumes root on partition `id` of the whole disk `whole`.
void volume(FakeDiskutil& fake, const std::string& folder, const std::string& name, const std::string& id,
            const std::string& whole) {
  const auto path = fake.add_volume_folder(folder);
  // Three answers form the path from mount to disk: the folder gives the partition, the partition
  // gives its whole disk, and the whole disk gives itself, which ends the walk. Only the folder's
  // answer carries the volume name.
  fake.answer("info", path.string(),
              diskutil_fields({{"Device Identifier:", id}, {"Part of Whole:", whole}, {"Volume Name:", name}}));
  fake.answer("info", id, diskutil_fields({{"Device Identifier:", id}, {"Part of Whole:", whole}}));
  fake.answer("info", whole, diskutil_fields({{"Device Identifier:", whole}, {"Part of Whole:", whole}}));
}

// A mount whose identifier reaches its whole disk through `links` "Part of Whole:" steps.
void chained_volume(FakeDiskutil& fake, int links) {
  const auto path = fake.add_volume_folder("Deep");
  // There is no "Part of Whole:" here, so disk7 can be reached only by following disk20.
  fake.answer("info", path.string(), diskutil_fields({{"Device Identifier:", "disk20"}, {"Volume Name:", "Deep"}}));
  for (int i = 0; i < links; ++i) {
    const std::string id = "disk" + std::to_string(20 + i);
    // The last link points at disk7. With 8 links the identifiers run from disk20 to disk27, and
    // disk27 belongs to disk7; a ninth link puts disk28 in between.
    const std::string next = i + 1 == links ? "disk7" : "disk" + std::to_string(21 + i);
    fake.answer("info", id, diskutil_fields({{"Device Identifier:", id}, {"Part of Whole:", next}}));
  }
  fake.answer("info", "disk7", diskutil_fields({{"Device Identifier:", "disk7"}, {"Part of Whole:", "disk7"}}));
}

// Folds success and failure into one string, so a single table can hold both kinds of expectation.
// The comparison covers the whole JSON text, including key order and the total.
std::string describe(const error::Result<DiskScanResult>& result) {
  if (!result) return "error: " + result.error().detail;
  return support::dump_compact(support::to_json(*result));
}

// One row of the scan table: `arrange` scripts a fresh fake, and `expected` is the complete text
// from describe(), either compact JSON or "error: " followed by the detail.
struct ScanCase {
  const char* name;
  std::function<void(FakeDiskutil&)> arrange;
  std::string expected;
};

TEST(DiskScan, NamesKindsAndFailuresFromTheUtilitysOutput) {
  const ScanCase cases[] = {
      {"the boot disk, seen through / and its link, is listed once under its volume's name",
       [&](FakeDiskutil& fake) {
         boot_disk(fake);
         // Four disk lines, one result: the disk image and the synthesized disk are left out, and
         // the second disk0 line must not add a second entry.
         fake.answer("list", "physical",
                     listing({"/dev/disk0 (internal, physical):", "/dev/disk2 (disk image):",
                              "/dev/disk3 (synthesized):", "/dev/disk0 (internal, physical):"}));
       },
       R"({"total":1,"disks":[{"name":"Macintosh HD","kind":"internal","deviceId":"disk0"}]})"},
      {"a disk with X and X - Data is named X",
       [&](FakeDiskutil& fake) {
         // The "- Data" volume is added first, so the plain name has to replace a name that may
         // already be entered.
         volume(fake, "X - Data", "X - Data", "disk5s2", "disk5");
         volume(fake, "X", "X", "disk5s1", "disk5");
         fake.answer("list", "physical", listing({"/dev/disk5 (external, physical):"}));
       },
       R"({"total":1,"disks":[{"name":"X","kind":"external","deviceId":"disk5"}]})"},
      {"with only X - Data mounted, the disk takes that name",
       [&](FakeDiskutil& fake) {
         volume(fake, "X - Data", "X - Data", "disk5s2", "disk5");
         fake.answer("list", "physical", listing({"/dev/disk5 (external, physical):"}));
       },
       R"({"total":1,"disks":[{"name":"X - Data","kind":"external","deviceId":"disk5"}]})"},
      {"a volume without a file system names nothing; the media name stands in",
       [&](FakeDiskutil& fake) {
         volume(fake, "Raw", "Not applicable (no file system)", "disk5s1", "disk5");
         // Given after volume(), whose own answer for disk5 has no media name. The expected name
         // appears only if this later answer is the one in force.
         fake.answer("info", "disk5",
                     diskutil_fields({{"Device Identifier:", "disk5"}, {"Device / Media Name:", "SanDisk Ultra"}}));
         fake.answer("list", "physical", listing({"/dev/disk5 (external, physical):"}));
       },
       R"({"total":1,"disks":[{"name":"SanDisk Ultra","kind":"external","deviceId":"disk5"}]})"},
      {"a disk without a named volume or media name is named by its identifier",
       [&](FakeDiskutil& fake) {
         // The field is present but empty. An empty media name has to count as none, otherwise the
         // disk would be listed without a name.
         fake.answer("info", "disk5", diskutil_fields({{"Device Identifier:", "disk5"}, {"Device / Media Name:", ""}}));
         fake.answer("list", "physical", listing({"/dev/disk5 (external, physical):"}));
       },
       R"({"total":1,"disks":[{"name":"disk5","kind":"external","deviceId":"disk5"}]})"},
      {"a chain of nine lookups still reaches the disk",
       [&](FakeDiskutil& fake) {
         chained_volume(fake, 8);
         fake.answer("list", "physical", listing({"/dev/disk7 (internal, physical):"}));
       },
       R"({"total":1,"disks":[{"name":"Deep","kind":"internal","deviceId":"disk7"}]})"},
      {"a chain longer than nine lookups reaches nothing",
       [&](FakeDiskutil& fake) {
         // One link more than the case before. The disk stays in the table because the listing
         // names it; only the volume name is lost, so it falls back to "disk7".
         chained_volume(fake, 9);
         fake.answer("list", "physical", listing({"/dev/disk7 (internal, physical):"}));
       },
       R"({"total":1,"disks":[{"name":"disk7","kind":"internal","deviceId":"disk7"}]})"},
      {"EXTERNAL in capitals is external",
       [&](FakeDiskutil& fake) { fake.answer("list", "physical", listing({"/dev/disk4 (EXTERNAL, physical):"})); },
       R"({"total":1,"disks":[{"name":"disk4","kind":"external","deviceId":"disk4"}]})"},
      {"output without a disk line",
       [&](FakeDiskutil& fake) {
         // The mounts are known here, but they cannot stand in for the listing: with no physical
         // disk line the scan returns an error, not an empty table.
         boot_disk(fake);
         fake.answer("list", "physical", listing({"/dev/disk2 (disk image):"}));
       },
       "error: 未检测到物理卷，系统磁盘表为空或无法解析"},
      {"a failing listing fails the scan",
       [&](FakeDiskutil& fake) {
         boot_disk(fake);
         // The spaces and the line break around the message are there to be trimmed; the expected
         // error holds the bare text after its prefix.
         fake.fail("list", "physical", "  Unable to list disks\n");
       },
       "error: 读取系统磁盘表中的物理磁盘失败: Unable to list disks"},
      {"a utility that cannot start", [&](FakeDiskutil& fake) { fake.refuse_to_start("No such file or directory"); },
       "error: 无法读取系统磁盘表: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case keeps the answers of one row from reaching the next.
    FakeDiskutil fake;
    c.arrange(fake);
    EXPECT_EQ(describe(scan_disks()), c.expected);
  }
}

TEST(DiskScan, LogsASummaryAndOneLinePerDisk) {
  // Capturing has to begin before the scan, or its messages would be missed.
  testing::CapturedLog log;
  FakeDiskutil fake;
  boot_disk(fake);
  fake.answer("list", "physical", listing({"/dev/disk0 (internal, physical):", "/dev/disk4 (external, physical):"}));
  ASSERT_TRUE(scan_disks());
  // The whole list is compared, so an extra or reordered message fails too. The log writes the
  // kind as "Internal", unlike the JSON's "internal", and the unnamed disk4 shows its identifier
  // in both places.
  EXPECT_EQ(log.messages("detect_hardware"),
            (std::vector<std::string>{"卷扫描完成: 共 2 块", "  - Macintosh HD (Internal, disk0)",
                                      "  - disk4 (External, disk4)"}));
}

TEST(DiskScan, VolumeNamesFollowTheNamingRuleInEitherMountOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> mounts;  // mount path, volume name, all on disk5
    std::string expected;
  };
  // The pairs are entered from left to right. A plain name beats its "- Data" partner in both
  // orders, and otherwise the first entry stays. "/" overrides that: "Macintosh HD - Data"
  // replaces "A" although it came later and ends in "- Data".
  const Case cases[] = {
      {"X - Data then X", {{"/Volumes/X - Data", "X - Data"}, {"/Volumes/X", "X"}}, "X"},
      {"X then X - Data", {{"/Volumes/X", "X"}, {"/Volumes/X - Data", "X - Data"}}, "X"},
      {"two ordinary names: the earlier stays", {{"/Volumes/A", "A"}, {"/Volumes/B", "B"}}, "A"},
      {"the root volume wins", {{"/Volumes/A", "A"}, {"/", "Macintosh HD - Data"}}, "Macintosh HD - Data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unordered_map<std::string, std::string> names;
    // The map is keyed by disk, so the mounts of a case compete for the one entry "disk5".
    for (const auto& [mount, volume_name] : c.mounts) enter_volume_name(names, mount, {volume_name, "disk5"});
    EXPECT_EQ(names.at("disk5"), c.expected);
  }
}

TEST(DiskScan, FieldsAndIdentifiersAreReadByTheirExactRules) {
  // The first two lines have the right label but a blank value and must be passed over; the third
  // gives "Backup Disk" once the spaces and the carriage return are trimmed. The last line differs
  // in case, so it is no match.
  const std::string output = "Volume Name:\r\n   Volume Name:   \r\n  Volume Name:   Backup Disk  \r\nvolume name: x\n";
  EXPECT_EQ(parse_diskutil_field(output, "Volume Name:"), "Backup Disk");
  EXPECT_EQ(parse_diskutil_field(output, "Device Identifier:"), std::nullopt);

  // The disk is "disk" plus the digits after it: " disk3s1s1 " is trimmed and cut at the first "s"
  // to give "disk3". Without a digit, or with a capital D, there is no result.
  const std::pair<const char*, std::optional<std::string>> identifiers[] = {
      {"disk0s2", "disk0"},   {"disk12", "disk12"},    {" disk3s1s1 ", "disk3"},
      {"disk", std::nullopt}, {"diskA", std::nullopt}, {"Disk0", std::nullopt},
  };
  for (const auto& [identifier, expected] : identifiers) {
    EXPECT_EQ(physical_disk_from_identifier(identifier), expected) << identifier;
  }
}

// Gives each test a boot disk, two external disks with one volume each, and disk8, which is listed
// but has no mount. The fake is a member, so it lasts for the whole test body.
class VolumeMountPoints : public ::testing::Test {
 protected:
  FakeDiskutil fake;

  void SetUp() override {
    boot_disk(fake);
    volume(fake, "Backup", "Backup", "disk5s1", "disk5");
    volume(fake, "Photos", "Photos", "disk6s1", "disk6");
    fake.answer("list", "physical",
                listing({"/dev/disk0 (internal, physical):", "/dev/disk5 (external, physical):",
                         "/dev/disk6 (external, physical):", "/dev/disk8 (external, physical):"}));
  }
};

TEST_F(VolumeMountPoints, ResolveByTheExactTrimmedName) {
  auto found = resolve_volume_mount_points("  Backup \t");
  ASSERT_TRUE(found) << found.error().detail;
  EXPECT_EQ(*found, std::vector<fs::path>{fake.volumes_root() / "Backup"});

  // The cases fail at different stages: "backup" differs from "Backup" only in case and is not
  // found, and blanks are refused as an empty name. "disk8" is found, since an unnamed disk goes
  // by its identifier, but it has no path to return.
  const std::pair<const char*, const char*> refusals[] = {
      {"backup", "未找到名为 backup 的物理卷"},
      {"   ", "卷名称不能为空"},
      {"disk8", "卷 disk8 当前未挂载可用路径"},
  };
  for (const auto& [name, message] : refusals) {
    auto refused = resolve_volume_mount_points(name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().kind, error::ErrorKind::Other);
    EXPECT_EQ(refused.error().detail, message);
  }
}

TEST_F(VolumeMountPoints, TheBootDiskHasTheRootAndTheLinkToIt) {
  auto mounts = resolve_volume_mount_points_for_disk({"Macintosh HD", DiskKind::Internal, "disk0"});
  ASSERT_TRUE(mounts);
  // Both paths are kept although the link leads to "/". The order counts in this comparison: the
  // root comes first.
  EXPECT_EQ(*mounts, (std::vector<fs::path>{"/", fake.volumes_root() / "Macintosh HD"}));
}

TEST(VolumeMountPointsByName, TwoDisksOfOneNameResolveToTheFirst) {
  FakeDiskutil fake;
  volume(fake, "Twin", "Twin", "disk5s1", "disk5");
  // The folder is "Twin 1" while the volume name stays "Twin", so two disks share a name but not a
  // path. disk5 is listed first, and its folder alone is expected; the mounts of the two disks are
  // not merged.
  volume(fake, "Twin 1", "Twin", "disk6s1", "disk6");
  fake.answer("list", "physical", listing({"/dev/disk5 (external, physical):", "/dev/disk6 (external, physical):"}));
  auto mounts = resolve_volume_mount_points("Twin");
  ASSERT_TRUE(mounts);
  EXPECT_EQ(*mounts, std::vector<fs::path>{fake.volumes_root() / "Twin"});
}

}  // namespace
}  // namespace tessellar::conda
