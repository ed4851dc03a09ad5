/*
 * Writes scan results for whole volumes into a migrated database and reads them back through the
 * loaders or with plain SQL. A volume is the unit of replacement: a write drops the rows stored
 * under that name before its own remain. Names are matched after trimming and without regard to
 * letter case. SQL is used to see exactly what was stored, and to plant values that the loaders
 * must cope with or refuse.
 */
#include "db/conda/conda_scan_cache.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "db/sqlite_probe.hpp"

namespace tessellar::db::conda {
namespace {

using testing::exec;
using testing::scalar;

using testing::Clock;
using testing::kT0;

// Builds a filled row that tests vary by prefix, root or name. Its volume_name is only a
// placeholder, since a write stores the name of the volume it belongs to.
EnvCacheRow env(std::string prefix, std::string root = "/Volumes/Data/miniforge3", std::string name = "geo") {
  EnvCacheRow row;
  row.prefix = std::move(prefix);
  row.volume_name = "Data";
  row.installation_root = std::move(root);
  row.conda_version = "24.1.0";
  row.name = std::move(name);
  // Reads row.prefix and not the parameter, which was moved from above.
  row.python_path = row.prefix + "/bin/python";
  row.python_version = "3.11.8";
  row.package_count = 120;
  row.location_kind = "envs";
  row.disk_usage_bytes = 1.5e9;
  row.created_at = "2024-01-01T00:00:00Z";
  row.last_used_at = "2024-02-01T00:00:00Z";
  row.meta_file_count = 121;
  row.meta_mtime_ms = 1'706'000'000'000;
  row.history_len = 4096;
  row.history_hash = "ab12";
  row.pip_dist_count = 3;
  row.pip_mtime_ms = 1'706'000'000'001;
  row.detail_json = R"({"packages":[],"historyTransactions":[]})";
  row.scanner_revision = 1;
  return row;
}

// Gives a volume with fixed mount path and root, so tests differ only in its name and
// environments.
VolumeCacheWrite volume(std::string name, std::vector<EnvCacheRow> envs) {
  return VolumeCacheWrite{.volume_name = std::move(name),
                          .mount_paths = {"/Volumes/Data"},
                          .is_exe = true,
                          .roots = {"/Volumes/Data/miniforge3"},
                          .scanner_revision = 1,
                          .envs = std::move(envs)};
}

class CondaScanCache : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this helper only; the calling test goes on with the failure
  // recorded.
  void replace(const VolumeCacheWrite& write, Clock::time_point now = kT0) {
    auto done = replace_volume(conn_, write, now);
    ASSERT_TRUE(done.has_value()) << done.error().detail;
  }
  std::vector<EnvCacheRow> envs_of(std::string_view name) {
    auto rows = load_envs(conn_, name);
    // EXPECT is needed because ASSERT cannot be used in a function that returns a value. A failed
    // load is recorded and then yields an empty list.
    EXPECT_TRUE(rows.has_value()) << rows.error().detail;
    return rows.value_or(std::vector<EnvCacheRow>{});
  }
  // The expression can be any SQL over the row, such as a coalesce or a concatenation. The prefix
  // is placed between single quotes and must not contain one.
  std::string env_column(std::string_view prefix, std::string_view expression) {
    return scalar(conn_, fmt::format("SELECT {} FROM conda_env_cache WHERE prefix = '{}'", expression, prefix));
  }

  // googletest builds a new fixture object for each test, so each one opens its own connection.
  Connection conn_ = testing::open_migrated();
};

TEST_F(CondaScanCache, AVolumeNeverCachedHasNoRows) {
  auto meta = load_volume(conn_, "Data");
  ASSERT_TRUE(meta.has_value()) << meta.error().detail;
  // Nothing cached is a successful answer holding nullopt, distinct from an error.
  EXPECT_EQ(*meta, std::nullopt);
  EXPECT_TRUE(envs_of("Data").empty());
}

TEST_F(CondaScanCache, RowsWrittenUnderOneLetterCaseAreFoundUnderAnotherWithBlanks) {
  const auto written = env("/Volumes/Data/miniforge3/envs/geo");
  // Surrounding blanks are removed but the letter case is kept, so the stored name is "MACINTOSH
  // HD".
  replace(volume("  MACINTOSH HD ", {written}));

  auto meta = load_volume(conn_, " macintosh hd\t");
  ASSERT_TRUE(meta.has_value()) << meta.error().detail;
  // Two layers are checked: the load succeeded, and it found a volume.
  ASSERT_TRUE(meta->has_value());
  EXPECT_EQ((*meta)->volume_name, "MACINTOSH HD");
  EXPECT_EQ((*meta)->mount_paths, (std::vector<std::string>{"/Volumes/Data"}));
  EXPECT_TRUE((*meta)->is_exe);
  EXPECT_EQ((*meta)->roots, (std::vector<std::string>{"/Volumes/Data/miniforge3"}));
  EXPECT_EQ((*meta)->scanner_revision, 1);

  const auto rows = envs_of(" macintosh hd ");
  ASSERT_EQ(rows.size(), 1u);
  auto expected = written;
  // The row was built with "Data", but the name of the write takes its place.
  expected.volume_name = "MACINTOSH HD";
  const auto& read = rows[0];
  // The rows are compared field by field as tuples. A field added to EnvCacheRow is covered only
  // once it stands in both lists at the same position.
  EXPECT_EQ(std::tie(read.prefix, read.volume_name, read.installation_root, read.conda_version, read.on_removable,
                     read.name, read.python_path, read.python_version, read.package_count, read.location_kind,
                     read.is_base, read.disk_usage_bytes, read.created_at, read.last_used_at, read.meta_file_count,
                     read.meta_mtime_ms, read.history_len, read.history_hash, read.pip_dist_count, read.pip_mtime_ms,
                     read.detail_json, read.scanner_revision),
            std::tie(expected.prefix, expected.volume_name, expected.installation_root, expected.conda_version,
                     expected.on_removable, expected.name, expected.python_path, expected.python_version,
                     expected.package_count, expected.location_kind, expected.is_base, expected.disk_usage_bytes,
                     expected.created_at, expected.last_used_at, expected.meta_file_count, expected.meta_mtime_ms,
                     expected.history_len, expected.history_hash, expected.pip_dist_count, expected.pip_mtime_ms,
                     expected.detail_json, expected.scanner_revision));
  // Both tables take their time from the now argument, here kT0 in milliseconds, and not from the
  // system clock.
  EXPECT_EQ(scalar(conn_, "SELECT scanned_at_ms FROM conda_scan_volumes"), "1700000000000");
  EXPECT_EQ(env_column(written.prefix, "cached_at_ms"), "1700000000000");
}

TEST_F(CondaScanCache, EnvironmentsLoadByRootNameAndPrefix) {
  // Inserted out of order on purpose. Root decides first, so name "a" under /root-b comes last;
  // then y precedes z, and the two rows named y are ordered by prefix.
  replace(volume("Data", {env("/b/envs/x", "/root-b", "a"), env("/a/envs/z", "/root-a", "z"),
                          env("/a/envs/y2", "/root-a", "y"), env("/a/envs/y1", "/root-a", "y")}));
  std::vector<std::string> prefixes;
  for (const auto& row : envs_of("data")) prefixes.push_back(row.prefix);
  EXPECT_EQ(prefixes, (std::vector<std::string>{"/a/envs/y1", "/a/envs/y2", "/a/envs/z", "/b/envs/x"}));
}

TEST_F(CondaScanCache, StoredListsWithOtherElementsReadAsTheirStrings) {
  replace(volume("Data", {}));
  // Elements that are not strings are dropped one by one: the 7 disappears and its neighbour
  // stays, and a list holding just an object reads as empty. The load itself still succeeds.
  exec(conn_, "UPDATE conda_scan_volumes SET mount_paths_json = '[\"/Volumes/Data\", 7]', roots_json = '[{}]'");
  auto meta = load_volume(conn_, "Data");
  ASSERT_TRUE(meta.has_value() && meta->has_value());
  EXPECT_EQ((*meta)->mount_paths, (std::vector<std::string>{"/Volumes/Data"}));
  EXPECT_TRUE((*meta)->roots.empty());
}

TEST_F(CondaScanCache, AReplaceDropsTheVolumesOldRowsAndStoresTheWritesVolumeName) {
  replace(volume("Data", {env("/old/1"), env("/old/2")}));
  replace(volume("Other", {env("/other/1")}));
  auto moved = env("/new/1");
  moved.volume_name = "Somewhere Else";
  // " data " finds the rows of "Data" and replaces them, and the new spelling is what gets stored.
  // The differing name set on the row is ignored.
  replace(volume(" data ", {moved}));

  // group_concat takes rows as they arrive, so the inner ORDER BY gives the joined text a stable
  // order.
  EXPECT_EQ(scalar(conn_,
                   "SELECT group_concat(prefix || '@' || volume_name) FROM "
                   "(SELECT * FROM conda_env_cache ORDER BY prefix)"),
            "/new/1@data,/other/1@Other");
  EXPECT_EQ(scalar(conn_, "SELECT group_concat(volume_name) FROM (SELECT * FROM conda_scan_volumes ORDER BY 1)"),
            "data,Other");

  // A write without environments clears the old ones but still records the volume, so a scanned
  // empty volume differs from one never cached.
  replace(volume("DATA", {}));
  EXPECT_TRUE(envs_of("data").empty());
  EXPECT_EQ(scalar(conn_, "SELECT COUNT(*) FROM conda_scan_volumes"), "2");
}

TEST_F(CondaScanCache, AnUnusableDetailIsStoredAsNull) {
  // Pairs of given detail and stored text. Text is trimmed at both ends but not reformatted, so
  // the blank inside [1, 2] stays. The long string is 8388608 letters plus two quotes, two bytes
  // over the limit.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "NULL"},
      {"   ", "NULL"},
      {"{not json", "NULL"},
      {"  {}  ", "{}"},
      {"\"" + std::string(8 * 1024 * 1024, 'x') + "\"", "NULL"},
      {" [1, 2] ", "[1, 2]"},
  };
  std::vector<EnvCacheRow> envs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The prefix carries the row number, so the checks below can find the stored row of each case.
    envs.push_back(env("/env/" + std::to_string(i)));
    envs.back().detail_json = cases[i].first;
  }
  // A detail of exactly 8 MiB is still kept.
  envs.push_back(env("/env/largest"));
  // The quotes count towards the size: 8388606 letters and two quotes make 8388608 bytes.
  envs.back().detail_json = "\"" + std::string(8 * 1024 * 1024 - 2, 'x') + "\"";
  replace(volume("Data", envs));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The coalesce turns SQL NULL into a text that can be compared like the other results.
    EXPECT_EQ(env_column("/env/" + std::to_string(i), "coalesce(detail_json, 'NULL')"), cases[i].second) << i;
  }
  EXPECT_EQ(env_column("/env/largest", "coalesce(length(detail_json), 'NULL')"), "8388608");
}

TEST_F(CondaScanCache, AnUnsoundDiskUsageIsStoredAsZeroAndAClockBefore1970AsOne) {
  // A negative, infinite or NaN size becomes 0 and does not fail the write.
  const std::vector<std::pair<double, std::string>> cases = {
      {-5.0, "0.0"},  {std::numeric_limits<double>::infinity(), "0.0"}, {std::nan(""), "0.0"}, {0.0, "0.0"},
      {42.0, "42.0"},
  };
  std::vector<EnvCacheRow> envs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    envs.push_back(env("/env/" + std::to_string(i)));
    envs.back().disk_usage_bytes = cases[i].first;
  }
  // Two hours before the epoch is -7200000 ms, which is raised to 1 in both tables.
  replace(volume("Data", envs), Clock::time_point{} - std::chrono::hours(2));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(env_column("/env/" + std::to_string(i), "disk_usage_bytes || ',' || cached_at_ms"),
              cases[i].second + ",1")
        << cases[i].first;
  }
  EXPECT_EQ(scalar(conn_, "SELECT scanned_at_ms FROM conda_scan_volumes"), "1");
}

TEST_F(CondaScanCache, APrefixNamedTwiceInOneWriteKeepsItsFirstRow) {
  auto first = env("/Volumes/Data/envs/geo", "/root", "first");
  auto second = env("/Volumes/Data/envs/geo", "/root", "second");
  // Prefixes are unique in the table, yet a repeat within one write is skipped and not reported as
  // a conflict. The third row keeps the default name "geo".
  replace(volume("Data", {first, second, env("/Volumes/Data/envs/other")}));
  EXPECT_EQ(scalar(conn_, "SELECT group_concat(name) FROM (SELECT name FROM conda_env_cache ORDER BY prefix)"),
            "first,geo");
}

TEST_F(CondaScanCache, APrefixStoredUnderAnotherVolumeFailsTheWriteAndTheCallerRollsBack) {
  replace(volume("Other", {env("/shared/env")}));
  replace(volume("Data", {env("/data/env")}));
  {
    // The block matters: leaving it destroys the transaction without a commit, and the check
    // afterwards finds both volumes as they were before the failed write.
    auto transaction = Transaction::begin(conn_);
    ASSERT_TRUE(transaction.has_value());
    // Replacing Data does not touch rows of Other, so /shared/env collides with the one stored
    // there. The new prefix listed before it must not survive either.
    auto failed = replace_volume(conn_, volume("Data", {env("/data/new"), env("/shared/env")}), kT0);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, error::ErrorKind::Database);
    EXPECT_EQ(failed.error().detail, "UNIQUE constraint failed: conda_env_cache.prefix");
  }
  EXPECT_EQ(scalar(conn_,
                   "SELECT group_concat(prefix || '@' || volume_name) FROM "
                   "(SELECT * FROM conda_env_cache ORDER BY prefix)"),
            "/data/env@Data,/shared/env@Other");
}

TEST_F(CondaScanCache, BlankVolumeNamesAreRefused) {
  EXPECT_EQ(load_volume(conn_, " \t").error().detail, "读取扫描缓存失败：卷名为空");
  // These three bytes are the UTF-8 form of the ideographic space, so blank covers more than
  // ASCII. Reading and writing each report their own text.
  EXPECT_EQ(replace_volume(conn_, volume("\xE3\x80\x80", {}), kT0).error().detail, "写入扫描缓存失败：卷名为空");
}

TEST_F(CondaScanCache, ARowThatCannotBeReadFailsTheWholeLoad) {
  replace(volume("Data", {env("/a"), env("/b")}));
  // 4294967296 is 2 to the power of 32 and does not fit the field. The index in the message counts
  // columns from zero, so 21 is the last of 22. The sound row /a is not returned on its own.
  exec(conn_, "UPDATE conda_env_cache SET scanner_revision = 4294967296 WHERE prefix = '/b'");
  auto rows = load_envs(conn_, "Data");
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().detail, "Integer 4294967296 out of range at index 21");

  // One above the largest signed 32-bit integer, in the fifth column of the volume row.
  exec(conn_, "UPDATE conda_scan_volumes SET scanner_revision = 2147483648");
  auto meta = load_volume(conn_, "Data");
  ASSERT_FALSE(meta.has_value());
  EXPECT_EQ(meta.error().detail, "Integer 2147483648 out of range at index 4");
}

TEST_F(CondaScanCache, PruningKeepsOnlyTheAttachedVolumes) {
  replace(volume("Macintosh HD", {env("/mac/1")}));
  replace(volume("Data", {env("/data/1"), env("/data/2")}));
  replace(volume("Backup", {}));

  // The names to keep are trimmed and matched without letter case as well. Data and Backup go,
  // along with the two environments of Data; the result is 2, not the four rows removed over both
  // tables.
  auto removed = prune_missing_volumes(conn_, {"  macintosh hd "});
  ASSERT_TRUE(removed.has_value()) << removed.error().detail;
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(scalar(conn_, "SELECT group_concat(volume_name) FROM conda_scan_volumes"), "Macintosh HD");
  EXPECT_EQ(scalar(conn_, "SELECT group_concat(prefix) FROM conda_env_cache"), "/mac/1");

  // An empty list is not a special case: no volume is attached, so the last one goes too.
  EXPECT_EQ(prune_missing_volumes(conn_, {}).value(), 1u);
  // scalar returns text, so the plus joins two zeros into "00" and does not add them.
  EXPECT_EQ(
      scalar(conn_, "SELECT COUNT(*) FROM conda_scan_volumes") + scalar(conn_, "SELECT COUNT(*) FROM conda_env_cache"),
      "00");
}

}  // namespace
}  // namespace tessellar::db::conda
