/*
 * Checks the path a conda scan takes into the database and back. A scan first takes an epoch for
 * its volume, its result becomes rows through write_from_scan, and persist_full_scan_conn stores
 * it only while that epoch is still the current one. Reading groups the rows by installation again
 * with result_from_parts, and load_conda_scan_cache adds whether the volume is mounted now. Epoch
 * bookkeeping and both conversions are tested alone first, then together against a real database
 * and fake volumes.
 */
#include "services/dashboard/conda/discovery/conda_scan_cache.hpp"

#include <gtest/gtest.h>

#include "support_lib/conda_fixtures.hpp"
#include "support_lib/fake_diskutil.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using db::conda::EnvCacheRow;
using db::conda::VolumeCacheMeta;

// Each caller gets a database in a directory made for it, so a test starts with no cached volumes.
db::DbState open_database() { return db::DbState::open_at(testing::make_temp_dir("db") / "tessellar.db").value(); }

CondaScanResult scan_volume(const std::string& name) {
  auto scanned = scan_conda_on_volume(name);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and can't be used in a
  // function that returns one. The error is only read when the check fails, as the streamed
  // message isn't evaluated otherwise.
  EXPECT_TRUE(scanned) << error::display_text(scanned.error());
  return scanned.value_or(CondaScanResult{});
}

// Names are compared trimmed and without case, beyond ASCII too: "Data", "data " and " dAtA" share
// one counter, so the second begin returns 2 and ends epoch 1. A volume that was never begun
// stands at epoch 0.
TEST(ScanCache, EpochsOfOneVolumeWhateverItsSpelling) {
  VolumeScanEpochs epochs;
  const auto first = epochs.begin("Data");
  EXPECT_EQ(first, 1u);
  EXPECT_TRUE(epochs.is_current("DATA", first));
  const auto second = epochs.begin("data ");
  EXPECT_EQ(second, 2u);
  EXPECT_FALSE(epochs.is_current("Data", first));
  EXPECT_TRUE(epochs.is_current(" dAtA", second));
  EXPECT_TRUE(epochs.is_current("Never scanned", 0));
  EXPECT_EQ(epochs.begin("ÉTÉ"), 1u);
  EXPECT_TRUE(epochs.is_current("été", 1));
}

TEST(ScanCache, SupersedingEndsEveryEpochBegunSoFar) {
  VolumeScanEpochs epochs;
  const auto data = epochs.begin("Data");
  const auto usb = epochs.begin("USB");
  epochs.supersede_all();
  EXPECT_FALSE(epochs.is_current("Data", data));
  EXPECT_FALSE(epochs.is_current("USB", usb));
  EXPECT_TRUE(epochs.is_current("Never scanned", 0));
  // A scan begun after the superseding is current again; only the epochs handed out before it are
  // dead.
  EXPECT_TRUE(epochs.is_current("Data", epochs.begin("Data")));
}

TEST(ScanCache, PrefixesComeFromTheInterpreter) {
  const auto root = testing::make_temp_dir("prefixes");
  // The prefix is the interpreter's folder, or the parent of that folder when it is bin or
  // Scripts. Scripts is matched in lower case too but bin only as written, so e/BIN/python keeps
  // "e/BIN" as its prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"a/bin/python", "a"}, {"b/Scripts/python.exe", "b"}, {"c/scripts/python.exe", "c"},
      {"d/python.exe", "d"}, {"e/BIN/python", "e/BIN"},
  };
  // One installation with an empty version and no environments yet; the loop below adds them. The
  // empty version is what turns into "unknown" in the rows.
  CondaScanResult result{"Vol", {}, {{root.string(), "", false, {}}}, 0, false, false};
  for (const auto& [interpreter, prefix] : cases) {
    fs::create_directories((root / interpreter).parent_path());
    testing::write_file(root / interpreter, "#!python\n");
    CondaEnvironmentInfo environment;
    environment.python_path = (root / interpreter).string();
    result.installations[0].environments.push_back(environment);
  }
  const auto write = write_from_scan(result);
  // Stops on a wrong count, since the loop indexes both lists by the same position. The rows have
  // to keep the order of the scan.
  ASSERT_EQ(write.envs.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(write.envs[i].prefix, (root / cases[i].second).string()) << cases[i].first;
    EXPECT_EQ(write.envs[i].conda_version, "unknown");
    EXPECT_EQ(write.envs[i].history_len, -1) << "no conda-meta: the default fingerprint";
    EXPECT_EQ(write.envs[i].scanner_revision, kScannerRevision);
  }
  EXPECT_EQ(write.roots, std::vector<std::string>{root.string()});
}

TEST(ScanCache, CachedResultInByteOrder) {
  const auto row = [](std::string root, std::string name, std::string python) {
    EnvCacheRow env;
    env.installation_root = std::move(root);
    // The parameter has been moved from by now, so the version is built from the member that
    // received it.
    env.conda_version = "c-" + env.installation_root;
    env.name = std::move(name);
    env.python_path = std::move(python);
    return env;
  };
  // Given out of order on purpose. Roots sort first, then names, then interpreter paths, all by
  // byte: B (0x42) comes before a (0x61), and the two rows named a are told apart by paths 0 and
  // 4.
  std::vector<EnvCacheRow> rows{row("/b", "x", "1"), row("/a", "x", "2"), row("/a", "B", "3"), row("/a", "a", "4"),
                                row("/a", "a", "0")};
  // One past the 32-bit maximum, which reads back as 0, while the maximum itself in the next row
  // is kept. That next row is x2, the last environment of /a after sorting.
  rows[0].package_count = 4294967296;
  rows[1].package_count = 4294967295;
  const auto result = result_from_parts(VolumeCacheMeta{"Vol", {"/m"}, true, {}, 1}, rows);
  ASSERT_EQ(result.installations.size(), 2u);
  EXPECT_EQ(result.installations[0].root, "/a");
  EXPECT_EQ(result.installations[0].conda_version, "c-/a");
  std::string order;
  for (const auto& env : result.installations[0].environments) order += env.name + env.python_path + " ";
  EXPECT_EQ(order, "B3 a0 a4 x2 ");
  EXPECT_EQ(result.installations[0].environments.back().package_count, 4294967295u);
  EXPECT_EQ(result.installations[1].environments[0].package_count, 0u);
  EXPECT_EQ(result.total_envs, 5u);
  EXPECT_TRUE(result.is_env && result.is_exe);
  EXPECT_EQ(result.mount_paths, std::vector<std::string>{"/m"});
}

TEST(ScanCache, OnlyTheNewestScanWrites) {
  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes(fake);
  const auto usb = volumes.add("USB");
  testing::write_conda_env(usb / "miniconda3");
  auto state = open_database();
  // Both scans begin before either one writes, so the second call has already made the first epoch
  // stale.
  const auto older = begin_volume_scan("USB");
  const auto newer = begin_volume_scan("USB");
  // One result serves both epochs, which leaves the epoch as the only thing that can make the
  // writes differ.
  const auto scanned = scan_volume("USB");
  const auto persist = [&](std::uint64_t epoch) {
    return state.with_conn([&](db::Connection& conn) { return persist_full_scan_conn(conn, scanned, epoch); });
  };
  EXPECT_EQ(persist(older), false);
  // The refused write must leave no trace, so the volume is still a miss.
  auto load = load_conda_scan_cache(state, "USB");
  ASSERT_TRUE(load);
  EXPECT_FALSE(load->hit);
  EXPECT_EQ(persist(newer), true);
  // The stale scan stays refused after the newer one has written, so it can't overwrite fresher
  // rows.
  EXPECT_EQ(persist(older), false);

  // The cache finds the volume under a different spelling, so a hit doesn't imply a mounted
  // volume.
  load = load_conda_scan_cache(state, " usb ");
  ASSERT_TRUE(load);
  EXPECT_TRUE(load->hit);
  EXPECT_FALSE(load->volume_mounted) << "names of the disk list match exactly";
  load = load_conda_scan_cache(state, "USB");
  ASSERT_TRUE(load && load->result);
  EXPECT_TRUE(load->volume_mounted);
  const auto& cached = *load->result;
  ASSERT_EQ(cached.installations.size(), 1u);
  EXPECT_EQ(cached.installations[0].root, (usb / "miniconda3").string());
  const auto& env = cached.installations[0].environments.at(0);
  const auto& fresh = scanned.installations[0].environments[0];
  EXPECT_EQ(env.python_version, fresh.python_version);
  ASSERT_EQ(env.packages.size(), fresh.packages.size());
  EXPECT_EQ(env.packages[0].name, fresh.packages[0].name);
  EXPECT_TRUE(env.packages[0].files.empty()) << "file lists are not cached";
  EXPECT_FALSE(fresh.packages[0].files.empty());
}

TEST(ScanCache, ReadingTheCache) {
  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes(fake);
  volumes.add("USB");
  auto state = open_database();
  // The rows go straight into the database, without scan or epoch, so that a volume can be cached
  // without being mounted and carry a broken detail document.
  ASSERT_TRUE(state.with_conn([](db::Connection& conn) {
    EnvCacheRow row;
    row.prefix = "/elsewhere/env";
    row.installation_root = "/elsewhere";
    // The strict reader refuses a number where a list belongs. The environment must still be
    // returned, only without packages.
    row.detail_json = R"({"packages": 5, "historyTransactions": []})";
    return db::conda::replace_volume(conn, {"Gone", {"/Volumes/Gone"}, false, {"/elsewhere"}, 1, {row}});
  }));
  struct Case {
    const char* name;
    bool hit;
    bool mounted;
  };
  // A mounted volume without rows is a miss, a cached one that is gone is a hit, and an unknown
  // name is neither. None of the three is an error, unlike the blank name below.
  for (const Case c : {Case{"USB", false, true}, Case{"Gone", true, false}, Case{"Other", false, false}}) {
    const auto load = load_conda_scan_cache(state, c.name);
    ASSERT_TRUE(load) << c.name;
    EXPECT_EQ(load->hit, c.hit) << c.name;
    EXPECT_EQ(load->volume_mounted, c.mounted) << c.name;
    EXPECT_EQ(load->result.has_value(), c.hit) << c.name;
  }
  const auto gone = load_conda_scan_cache(state, "Gone").value();
  EXPECT_TRUE(gone.result->installations.at(0).environments.at(0).packages.empty()) << "damaged detail";
  const auto blank = load_conda_scan_cache(state, " \t");
  ASSERT_FALSE(blank);
  EXPECT_EQ(error::display_text(blank.error()), "Conda 环境状态异常。详情: 卷名称不能为空");
}

}  // namespace
}  // namespace tessellar::conda
