/*
 * Checks how the cached conda scan of a volume is brought up to date: when its rows are compared
 * with the disk, when the whole volume is scanned again and when nothing may be written. Most
 * tests lay out environments on a fake volume, fill a database with a full scan, change the disk
 * or the rows, and then revalidate and inspect the flags, the environments and the rows. Writes
 * show through a mark in the volume row, and rereads through file edits the fingerprint cannot
 * see. An epoch is taken before each scan and handed to the write, which a newer epoch for the
 * same volume overtakes. The last tests revalidate twice or more to see when an answer kept in
 * memory is shared again.
 */
#include "services/dashboard/conda/discovery/conda_cache_revalidation.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "services/dashboard/conda/discovery/detect_hardware.hpp"
#include "services/dashboard/conda/discovery/scan_utils.hpp"
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "support/json_record.hpp"
#include "support_lib/conda_fixtures.hpp"
#include "support_lib/fake_diskutil.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

// One mounted volume "USB" with a database of its own.
struct CachedVolume {
  // volumes is built on fake and usb on volumes, so their order must stay. The database lies in a
  // temporary folder of its own, outside the volume that is scanned.
  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes{fake};
  fs::path usb = volumes.add("USB");
  db::DbState state = db::DbState::open_at(testing::make_temp_dir("db") / "tessellar.db").value();

  // Fills the cache as a real full scan does. The epoch must be taken before the disk is read, so
  // that a scan begun in the meantime can be noticed when persisting. A failed ASSERT leaves only
  // this helper, not the test that called it.
  void full_scan() {
    const auto epoch = begin_volume_scan("USB");
    const auto scanned = scan_conda_on_volume("USB").value();
    ASSERT_TRUE(
        state.with_conn([&](db::Connection& conn) { return persist_full_scan_conn(conn, scanned, epoch); }).value());
  }

  // Runs one or more statements separated by semicolons, past the code under test, to put rows
  // into states that a scan would not produce.
  void sql(const std::string& statements) {
    ASSERT_TRUE(state.with_conn([&](db::Connection& conn) { return conn.execute_batch(statements); }));
  }

  // Marks the volume row so that a later write shows.
  void mark_written() { sql("UPDATE conda_scan_volumes SET scanned_at_ms = 1"); }
  // True when the single volume row no longer carries the mark 1, because a write has put a real
  // scan time there. It counts on one cached volume: with no row or with several it answers false.
  bool written_since_mark() {
    return state
        .with_conn([](db::Connection& conn) -> db::Result<bool> {
          auto statement = conn.prepare("SELECT scanned_at_ms FROM conda_scan_volumes");
          if (!statement) return error::fail(statement.error());
          auto rows = db::collect_rows(*statement, [](db::RowReader& row) { return row.int64(0); });
          if (!rows) return error::fail(rows.error());
          return rows->size() == 1 && rows->front() != 1;
        })
        .value();
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
  // the caller goes on with a default refresh. The streamed error text is evaluated only when the
  // check fails.
  CondaCacheRefresh revalidate(std::string_view name = "USB") {
    auto refreshed = revalidate_conda_cache(state, name);
    EXPECT_TRUE(refreshed) << error::display_text(refreshed.error());
    return refreshed.value_or(CondaCacheRefresh{});
  }
};

// "root/name packages" of every environment, sorted, roots relative to `mount`.
std::vector<std::string> environments(const CondaScanResult& result, const fs::path& mount) {
  std::vector<std::string> lines;
  for (const auto& installation : result.installations) {
    for (const auto& env : installation.environments) {
      std::string packages;
      for (const auto& package : env.packages) packages += " " + package.name + "=" + package.version;
      // With the mount as base, the environment geo under miniconda3 becomes "miniconda3/geo
      // python=3.11.9". Packages keep the order of the answer; only the finished lines are sorted.
      lines.push_back(fs::path(installation.root).lexically_relative(mount).string() + "/" + env.name + packages);
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Rewrites a record with other contents but the same size and time: the fingerprint cannot tell.
void change_unseen(const fs::path& record, std::string_view from, std::string_view to) {
  // The times must be read before the rewrite below changes them.
  struct stat before {};
  ASSERT_EQ(::stat(record.c_str(), &before), 0);
  std::string text = testing::read_file(record);
  // from must occur in the record, or replace throws on the missing position, and to must be just
  // as long, or the size gives the change away. Here "1.0" becomes "9.9", three characters each.
  text.replace(text.find(from), from.size(), to);
  testing::write_file(record, text);
  // utimensat expects the access time first and the modification time second. Both go back with
  // their nanoseconds, so a comparison of times finds no difference.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, record.c_str(), times, 0), 0);
}

TEST(CondaCacheRevalidation, AVolumeNeverCachedIsScannedWhole) {
  CachedVolume volume;
  testing::write_conda_env(volume.usb / "miniconda3");
  const auto refreshed = volume.revalidate();
  EXPECT_TRUE(refreshed.applied);
  EXPECT_TRUE(refreshed.volume_mounted);
  EXPECT_TRUE(refreshed.full_scan);
  EXPECT_EQ(environments(*refreshed.result, volume.usb), std::vector<std::string>{"miniconda3/base python=3.11.9"});
  // The scan did more than answer: it left rows behind, so the next lookup is a hit.
  EXPECT_TRUE(load_conda_scan_cache(volume.state, "USB").value().hit);
}

TEST(CondaCacheRevalidation, AVolumeNotPluggedInKeepsItsCache) {
  CachedVolume volume;
  // The rows are written by hand because this volume is never mounted. The values go in by
  // position and must follow the tables' column order.
  volume.sql(
      "INSERT INTO conda_scan_volumes VALUES ('Gone', '[\"/Volumes/Gone\"]', 0, '[\"/Volumes/Gone/conda\"]', 1, 5);"
      "INSERT INTO conda_env_cache VALUES ('/Volumes/Gone/conda', 'Gone', '/Volumes/Gone/conda', '4.0', 1, 'base', "
      "'/Volumes/Gone/conda/bin/python', '3.9', 0, '外置介质', 1, 0.0, '', '', 0, 0, -1, '', 0, 0, NULL, 1, 5);");
  const auto gone = volume.revalidate("Gone");
  EXPECT_FALSE(gone.applied);
  EXPECT_FALSE(gone.volume_mounted);
  EXPECT_FALSE(gone.full_scan);
  // The answer comes from the stored rows; that nothing is found on the disk does not count as
  // deletion while the volume is away.
  ASSERT_EQ(gone.result->installations.size(), 1u);
  EXPECT_EQ(gone.result->installations[0].conda_version, "4.0");
  EXPECT_EQ(load_conda_scan_cache(volume.state, "Gone").value().result->total_envs, 1u);

  // The blanks round the name are trimmed. A volume neither mounted nor cached gets an empty
  // answer under its trimmed name, and no row is made for it.
  const auto never = volume.revalidate(" Nothing ");
  EXPECT_FALSE(never.applied || never.volume_mounted || never.full_scan);
  EXPECT_EQ(never.result->volume_name, "Nothing");
  EXPECT_TRUE(never.result->installations.empty());
  EXPECT_FALSE(load_conda_scan_cache(volume.state, "Nothing").value().hit);
}

TEST(CondaCacheRevalidation, AnUntrustedCacheIsScannedWhole) {
  // Three reasons to distrust the rows: another scanner revision, a mount path that differs from
  // the present one, and no mount path at all.
  const char* changes[] = {
      "UPDATE conda_scan_volumes SET scanner_revision = 0",
      "UPDATE conda_scan_volumes SET mount_paths_json = '[\"/Volumes/Elsewhere\"]'",
      "UPDATE conda_scan_volumes SET mount_paths_json = '[]'",
  };
  for (const char* change : changes) {
    // A new volume for each change, since the full scan it causes would repair the rows for the
    // next one.
    CachedVolume volume;
    testing::write_conda_env(volume.usb / "miniconda3");
    volume.full_scan();
    volume.sql(change);
    const auto refreshed = volume.revalidate();
    EXPECT_TRUE(refreshed.full_scan) << change;
    EXPECT_TRUE(refreshed.applied) << change;
  }
}

TEST(CondaCacheRevalidation, NothingChangedWritesNothing) {
  CachedVolume volume;
  testing::write_conda_env(volume.usb / "miniconda3");
  testing::write_conda_env(volume.usb / "miniconda3" / "envs" / "geo");
  volume.full_scan();
  // Set after the full scan, whose own write would otherwise be taken for one by the revalidation.
  volume.mark_written();
  const auto refreshed = volume.revalidate(" USB ");
  EXPECT_TRUE(refreshed.applied);
  EXPECT_FALSE(refreshed.full_scan);
  EXPECT_FALSE(volume.written_since_mark());
  EXPECT_EQ(refreshed.result->volume_name, "USB");
  EXPECT_EQ(refreshed.result->mount_paths, std::vector<std::string>{volume.usb.string()});
  EXPECT_EQ(environments(*refreshed.result, volume.usb),
            (std::vector<std::string>{"miniconda3/base python=3.11.9", "miniconda3/geo python=3.11.9"}));
}

TEST(CondaCacheRevalidation, OnlyAChangedEnvironmentIsScannedAgain) {
  CachedVolume volume;
  const auto envs = volume.usb / "miniconda3" / "envs";
  testing::write_conda_env(volume.usb / "miniconda3");
  testing::write_conda_env(envs / "a");
  testing::write_conda_env(envs / "b", {{"python", "3.11.9"}, {"numpy", "1.0"}});
  volume.full_scan();
  // A probe for needless work: if b were read again, its numpy would show as 9.9. The expected 1.0
  // proves that its row was used as it stood.
  change_unseen(envs / "b" / "conda-meta" / "numpy-1.0-0.json", "\"version\": \"1.0\"", "\"version\": \"9.9\"");
  // A new record in conda-meta alters the fingerprint of a, so this one has to be read again and
  // gains six.
  testing::write_file(envs / "a" / "conda-meta" / "six-1.16-0.json", R"({"name": "six", "version": "1.16"})");
  volume.mark_written();

  const auto refreshed = volume.revalidate();
  EXPECT_TRUE(refreshed.applied);
  EXPECT_FALSE(refreshed.full_scan);
  EXPECT_TRUE(volume.written_since_mark());
  EXPECT_EQ(environments(*refreshed.result, volume.usb),
            (std::vector<std::string>{"miniconda3/a python=3.11.9 six=1.16", "miniconda3/b numpy=1.0 python=3.11.9",
                                      "miniconda3/base python=3.11.9"}));
}

TEST(CondaCacheRevalidation, DataRootsAreSearchedForNewEnvironments) {
  CachedVolume volume;
  const auto data_root = volume.usb / "Tessellar";
  testing::write_conda_env(data_root / "envs" / "one");
  volume.full_scan();
  // Neither this environment nor the base below has a row yet, so they can only be found by
  // looking through the data root. The empty folder junk is no environment and must not be listed.
  testing::write_conda_env(data_root / "envs" / "two");
  fs::create_directories(data_root / "envs" / "junk");
  testing::write_conda_env(data_root / "env");

  const auto refreshed = volume.revalidate();
  EXPECT_TRUE(refreshed.applied);
  EXPECT_FALSE(refreshed.full_scan);
  ASSERT_EQ(refreshed.result->installations.size(), 1u);
  const auto& installation = refreshed.result->installations[0];
  EXPECT_EQ(installation.root, data_root.string());
  EXPECT_EQ(installation.conda_version, "micromamba");
  std::string names;
  for (const auto& env : installation.environments) {
    names += env.name + (env.is_base ? "(base)" : "") + " ";
    EXPECT_EQ(env.location_kind, kLocationSandbox);
  }
  // Joined in the answer's own order, without the sorting helper, so this also checks that
  // environments come sorted by name. The folder env appears as the base under the name tessellar.
  EXPECT_EQ(names, "one tessellar(base) two ");
  EXPECT_EQ(load_conda_scan_cache(volume.state, "USB").value().result->total_envs, 3u);
}

TEST(CondaCacheRevalidation, EnvironmentsLinkedIntoADataRootAreCheckedOnceAtTheirRealPrefix) {
  CachedVolume volume;
  const auto envs = volume.usb / "Tessellar" / "envs";
  testing::write_conda_env(envs / "one");
  // Both entries lead to the same real prefix, so they must count as one environment and the alias
  // must not look like a new one.
  fs::create_directory_symlink(envs / "one", envs / "alias");
  volume.full_scan();
  volume.mark_written();

  const auto unchanged = volume.revalidate();
  EXPECT_TRUE(unchanged.applied);
  EXPECT_FALSE(volume.written_since_mark());
  EXPECT_EQ(environments(*unchanged.result, volume.usb), std::vector<std::string>{"Tessellar/one python=3.11.9"});

  // A link to an environment elsewhere on the volume, and a link in the envs folder's place.
  testing::write_conda_env(volume.usb / "kept" / "two");
  fs::create_directory_symlink(volume.usb / "kept" / "two", envs / "two");
  // The folder moves with its links inside and a link takes its old place, so the old paths still
  // resolve. The environment one now really lies under store, while its row names the former path.
  fs::rename(envs, volume.usb / "store");
  fs::create_directory_symlink(volume.usb / "store", envs);
  const auto linked = volume.revalidate();
  EXPECT_TRUE(linked.applied);
  EXPECT_FALSE(linked.full_scan);
  EXPECT_EQ(linked.result->total_envs, 2u);
  // The new one at its real prefix; the unchanged one keeps its row.
  const auto snapshot = volume.state.with_conn([](db::Connection& conn) { return load_snapshot(conn, "USB"); }).value();
  // Three entries in the folder, one, alias and two, but two rows: the alias adds none, and two is
  // stored where it really lies, under kept.
  ASSERT_EQ(snapshot.envs.size(), 2u);
  EXPECT_EQ(std::count_if(snapshot.envs.begin(), snapshot.envs.end(),
                          [&](const auto& row) { return row.prefix == (volume.usb / "kept" / "two").string(); }),
            1);
}

TEST(CondaCacheRevalidation, DeletedDamagedAndUnscannableEnvironments) {
  CachedVolume volume;
  const auto envs = volume.usb / "miniconda3" / "envs";
  testing::write_conda_env(volume.usb / "miniconda3");
  for (const char* name : {"deleted", "damaged", "undetailed", "broken"}) testing::write_conda_env(envs / name);
  volume.full_scan();
  // Its volume is mounted and the folder is gone, so this row is dropped from the answer.
  fs::remove_all(envs / "deleted");
  // Two kinds of missing detail. A number where the package list belongs cannot be read, so
  // damaged is scanned again and shows python; NULL is accepted as it is, so undetailed is listed
  // without packages.
  volume.sql(
      "UPDATE conda_env_cache SET detail_json = '{\"packages\": 5, \"historyTransactions\": []}' "
      "WHERE name = 'damaged'; UPDATE conda_env_cache SET detail_json = NULL WHERE name = 'undetailed'");
  // A changed environment whose rescan fails keeps its row.
  testing::write_file(envs / "broken" / "conda-meta" / "extra-1-0.json", R"({"name": "extra"})");
  // Without its python the environment cannot be scanned, while the new record above demands a
  // scan. The old row stays, so broken still lists python and not extra.
  fs::remove(envs / "broken" / "bin" / "python");

  const auto refreshed = volume.revalidate();
  EXPECT_TRUE(refreshed.applied);
  EXPECT_EQ(environments(*refreshed.result, volume.usb),
            (std::vector<std::string>{"miniconda3/base python=3.11.9", "miniconda3/broken python=3.11.9",
                                      "miniconda3/damaged python=3.11.9", "miniconda3/undetailed"}));
}

TEST(CondaCacheRevalidation, RowsOutsideTheMountsAndFailedRescansCauseNoWrite) {
  CachedVolume volume;
  const auto envs = volume.usb / "miniconda3" / "envs";
  testing::write_conda_env(volume.usb / "miniconda3");
  testing::write_conda_env(envs / "broken");
  volume.full_scan();
  // Copies the base row to a prefix outside the volume's mounts. Though nothing exists there, the
  // row is not judged by this volume's disk and stays, unlike a deleted environment under a mount.
  volume.sql(
      "INSERT INTO conda_env_cache SELECT '/nowhere/env', volume_name, '/nowhere', conda_version, on_removable, "
      "'far', python_path, python_version, package_count, location_kind, is_base, disk_usage_bytes, created_at, "
      "last_used_at, meta_file_count, meta_mtime_ms, history_len, history_hash, pip_dist_count, pip_mtime_ms, "
      "detail_json, scanner_revision, cached_at_ms FROM conda_env_cache WHERE name = 'base'");
  testing::write_file(envs / "broken" / "conda-meta" / "extra-1-0.json", R"({"name": "extra"})");
  fs::remove(envs / "broken" / "bin" / "python");
  volume.mark_written();

  const auto refreshed = volume.revalidate();
  EXPECT_TRUE(refreshed.applied);
  // A rescan was tried and failed, but it gave nothing new to store, so even the scan time is left
  // alone.
  EXPECT_FALSE(volume.written_since_mark());
  // The base, broken and the far row.
  EXPECT_EQ(refreshed.result->total_envs, 3u);
}

TEST(CondaCacheRevalidation, AnEnvFolderInAProductFolderIsItsBase) {
  CachedVolume volume;
  const auto root = volume.usb / "work" / "tessellar";
  // The product folder is an environment itself here, and it gets a second one in its env folder
  // after the scan. Both belong to one installation rooted at the product folder.
  testing::write_conda_env(root);
  volume.full_scan();
  testing::write_conda_env(root / "env");
  const auto refreshed = volume.revalidate();
  ASSERT_TRUE(refreshed.applied);
  ASSERT_EQ(refreshed.result->installations.size(), 1u);
  const auto& installation = refreshed.result->installations[0];
  EXPECT_EQ(installation.root, root.string());
  ASSERT_EQ(installation.environments.size(), 2u);
  // The first entry is the product folder's own environment. The one in env takes the name
  // tessellar, not that of its folder.
  const auto& base = installation.environments[1];
  EXPECT_EQ(base.name, "tessellar");
  EXPECT_TRUE(base.is_base);
  EXPECT_EQ(base.location_kind, kLocationSandbox);
}

TEST(CondaCacheRevalidation, AnOvertakenRevalidationWritesNothing) {
  CachedVolume volume;
  testing::write_conda_env(volume.usb / "miniconda3");
  volume.full_scan();
  testing::write_conda_env(volume.usb / "miniconda3" / "envs" / "late");
  volume.mark_written();

  // Takes the steps of a revalidation one by one, so that another scan can begin between the plan
  // and its commit.
  const auto epoch = begin_volume_scan("USB");
  const auto snapshot = volume.state.with_conn([](db::Connection& conn) { return load_snapshot(conn, "USB"); }).value();
  const auto mounts = resolve_volume_mount_points("USB").value();
  const auto plan = reconcile_known(snapshot, *snapshot.meta, mounts);
  // The new environment late gives the plan something to write; otherwise the missing write below
  // would prove nothing.
  ASSERT_TRUE(plan.write);
  (void)begin_volume_scan("usb");
  // The scan begun just above has the newer epoch, and "usb" counts as the same volume as "USB".
  // The commit answers false instead of failing, and the rows stay as they were.
  EXPECT_FALSE(volume.state.with_conn([&](db::Connection& conn) { return commit_plan(conn, plan, epoch); }).value());
  EXPECT_FALSE(volume.written_since_mark());
}

// A volume revalidated once, so that the revalidation after it finds its rows and answer kept.
struct KeptVolume : CachedVolume {
  fs::path envs = usb / "miniconda3" / "envs";
  fs::path data_root = usb / "Tessellar";

  KeptVolume() {
    testing::write_conda_env(usb / "miniconda3");
    testing::write_conda_env(envs / "a");
    testing::write_conda_env(envs / "b", {{"python", "3.11.9"}, {"numpy", "1.0"}});
    testing::write_conda_env(data_root / "envs" / "one");
    // The full scan stores the rows, and the revalidation after it builds the answer that is kept.
    // Both are needed before a test can ask for the same answer again.
    full_scan();
    kept = revalidate().result;
  }

  // The database's change stamp, which any write renews.
  std::optional<db::ChangeStamp> stamp() const {
    return state.with_conn([](db::Connection& conn) { return conn.change_stamp(); });
  }

  // Holding a share keeps the object alive, so its address cannot be reused and comparing pointers
  // tells reliably whether the same answer came back.
  std::shared_ptr<const CondaScanResult> kept;
};

// In the byte order of the sorting helper, where capitals precede small letters: Tessellar comes
// before miniconda3.
const std::vector<std::string> kKeptEnvironments = {"Tessellar/one python=3.11.9", "miniconda3/a python=3.11.9",
                                                    "miniconda3/b numpy=1.0 python=3.11.9",
                                                    "miniconda3/base python=3.11.9"};

TEST(CondaCacheRevalidation, AnUnchangedVolumeGetsTheAnswerItGotBefore) {
  KeptVolume volume;
  const auto stamp = volume.stamp();
  const auto again = volume.revalidate();
  EXPECT_TRUE(again.applied);
  EXPECT_FALSE(again.full_scan);
  EXPECT_EQ(volume.stamp(), stamp) << "nothing written";
  EXPECT_EQ(again.result, volume.kept) << "shared, not built again";
  EXPECT_EQ(environments(*again.result, volume.usb), kKeptEnvironments);

  // Byte for byte the answer built afresh from the rows.
  const auto snapshot = volume.state.with_conn([](db::Connection& conn) { return load_snapshot(conn, "USB"); }).value();
  // Goes round the kept answer and builds one directly from the rows. The pointers must differ, or
  // the comparison of the texts below would compare an object with itself.
  const auto built = reconcile_known(snapshot, *snapshot.meta, resolve_volume_mount_points("USB").value());
  EXPECT_NE(built.result, volume.kept);
  EXPECT_EQ(support::to_json_text(*built.result), support::to_json_text(*again.result));
}

// Whatever changed on the disk since the answer was kept, the one changed environment is read
// again and the others stay as they were.
TEST(CondaCacheRevalidation, AKeptAnswerGivesWayToChangesOnTheDisk) {
  // The changes are plain function pointers, which lambdas without captures convert to; each gets
  // the volume it works on as its argument.
  struct Case {
    const char* name;
    void (*change)(KeptVolume&);
    std::vector<std::string> environments;
  };
  const Case cases[] = {
      {"changed",
       [](KeptVolume& volume) {
         testing::write_file(volume.envs / "a" / "conda-meta" / "six-1.16-0.json",
                             R"({"name": "six", "version": "1.16"})");
       },
       {"Tessellar/one python=3.11.9", "miniconda3/a python=3.11.9 six=1.16", "miniconda3/b numpy=1.0 python=3.11.9",
        "miniconda3/base python=3.11.9"}},
      {"added",
       [](KeptVolume& volume) { testing::write_conda_env(volume.data_root / "envs" / "two"); },
       {"Tessellar/one python=3.11.9", "Tessellar/two python=3.11.9", "miniconda3/a python=3.11.9",
        "miniconda3/b numpy=1.0 python=3.11.9", "miniconda3/base python=3.11.9"}},
      {"removed",
       [](KeptVolume& volume) { fs::remove_all(volume.envs / "b"); },
       {"Tessellar/one python=3.11.9", "miniconda3/a python=3.11.9", "miniconda3/base python=3.11.9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeptVolume volume;
    // Confirms the starting point, so that a difference found later comes from the change and not
    // from the setup.
    ASSERT_EQ(environments(*volume.kept, volume.usb), kKeptEnvironments);
    c.change(volume);
    const auto changed = volume.revalidate();
    EXPECT_TRUE(changed.applied);
    EXPECT_FALSE(changed.full_scan);
    EXPECT_EQ(environments(*changed.result, volume.usb), c.environments);
    // The rows written in its place are read and kept in turn.
    const auto after = volume.revalidate();
    EXPECT_EQ(environments(*after.result, volume.usb), c.environments);
    // Same object, not merely equal contents: once the new rows have been read, the answer built
    // from them is shared like the one before it.
    EXPECT_EQ(volume.revalidate().result, after.result);
  }
}

// numpy 1.0 of environment b becomes 9.9 where the fingerprint cannot tell.
void change_numpy_unseen(const KeptVolume& volume) {
  change_unseen(volume.envs / "b" / "conda-meta" / "numpy-1.0-0.json", "\"version\": \"1.0\"", "\"version\": \"9.9\"");
}

// The disk looks the same, but the rows were written again since the answer was kept: by a later
// scan, by any other writer, or in another database file. The kept answer is not handed out.
TEST(CondaCacheRevalidation, AKeptSnapshotIsNotReusedOnceItsRowsChanged) {
  struct Case {
    const char* name;
    // Rewrites the rows and answers the database to revalidate through.
    const db::DbState& (*rewrite)(KeptVolume&, const db::DbState& other);
    std::string b;  // what the answer lists for environment b
  };
  const Case cases[] = {
      {"a later full scan",
       [](KeptVolume& volume, const db::DbState&) -> const db::DbState& {
         // The edit alone would go unnoticed. The full scan reads every environment, so the rows
         // now say 9.9 and a kept answer would still say 1.0.
         change_numpy_unseen(volume);
         volume.full_scan();
         return volume.state;
       },
       "miniconda3/b numpy=9.9 python=3.11.9"},
      {"another writer",
       [](KeptVolume& volume, const db::DbState&) -> const db::DbState& {
         // Only the stored details of b change, to those of a, while its fingerprint still fits
         // the disk. The answer must therefore list b with python alone, straight from the new
         // row.
         volume.sql(
             "UPDATE conda_env_cache SET detail_json = (SELECT detail_json FROM conda_env_cache WHERE name = 'a') "
             "WHERE name = 'b'");
         return volume.state;
       },
       "miniconda3/b python=3.11.9"},
      {"another database",
       [](KeptVolume& volume, const db::DbState& other) -> const db::DbState& {
         // The first database still holds numpy 1.0 and only the other one gets 9.9, so the
         // expected line shows that the answer belongs to the database passed in, not just to the
         // volume's name.
         change_numpy_unseen(volume);
         const auto epoch = begin_volume_scan("USB");
         const auto scanned = scan_conda_on_volume("USB").value();
         EXPECT_TRUE(other.with_conn([&](db::Connection& conn) { return persist_full_scan_conn(conn, scanned, epoch); })
                         .value());
         return other;
       },
       "miniconda3/b numpy=9.9 python=3.11.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeptVolume volume;
    const auto other = db::DbState::open_at(testing::make_temp_dir("other") / "tessellar.db").value();
    // Calls the function directly, because the helper would use the volume's own database, whereas
    // the case decides here which one is revalidated.
    auto refreshed = revalidate_conda_cache(c.rewrite(volume, other), "USB");
    ASSERT_TRUE(refreshed) << error::display_text(refreshed.error());
    EXPECT_TRUE(refreshed->applied);
    EXPECT_FALSE(refreshed->full_scan);
    // Together with full_scan being false, this shows a new answer built from the rows, neither
    // the kept one nor a scan of the whole volume.
    EXPECT_NE(refreshed->result, volume.kept);
    EXPECT_EQ(environments(*refreshed->result, volume.usb),
              (std::vector<std::string>{"Tessellar/one python=3.11.9", "miniconda3/a python=3.11.9", c.b,
                                        "miniconda3/base python=3.11.9"}));
  }
}

}  // namespace
}  // namespace tessellar::conda
