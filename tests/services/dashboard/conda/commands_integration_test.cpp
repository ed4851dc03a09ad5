/*
 * Runs the disk, GPU, package search and conda scan commands, some by direct call and some through
 * the bridge of a running application. All tests but one replace diskutil with prepared answers. A
 * scan goes from the disk table to a volume's mount folders, then to installations and their
 * environments, and its result is stored in a SQLite cache that the load and revalidate commands
 * read. That write may finish after the scan has answered, so direct-call tests wait with
 * await_scan_cache_writes before they look at the cache.
 */
#include "services/dashboard/conda/commands.hpp"

#include <chrono>
#include <future>
#include <span>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/conda/conda_scan_cache.hpp"
#include "services/dashboard/conda/environments/delete_conda.hpp"
#include "shell/app_folders.hpp"
#include "shell/platform/diskutil.hpp"
#include "support/json_record.hpp"
#include "support/json_text.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/conda_fixtures.hpp"
#include "support_lib/fake_diskutil.hpp"
#include "support_lib/files.hpp"
#include "support_lib/private_envs.hpp"
#include "support_lib/running_app.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using testing::diskutil_fields;

// A Mac with its boot disk and one external disk whose volume is named "backup".
void two_disks(testing::FakeDiskutil& fake) {
  const auto root = diskutil_fields({{"Device Identifier:", "disk1s1"}, {"Volume Name:", "Macintosh HD"}});
  // A volume is traced to its disk in steps: the mount path gives disk1s1, disk1s1 is part of
  // disk0, and disk0 names itself as its own whole, which ends the search. The external disk below
  // needs the same three answers.
  fake.answer("info", "/", root);
  fake.answer("info", "disk1s1", diskutil_fields({{"Part of Whole:", "disk0"}}));
  fake.answer("info", "disk0", diskutil_fields({{"Part of Whole:", "disk0"}}));
  const auto backup = fake.add_volume_folder("backup");
  fake.answer("info", backup.string(),
              diskutil_fields({{"Device Identifier:", "disk4s1"}, {"Volume Name:", "backup"}}));
  fake.answer("info", "disk4s1", diskutil_fields({{"Part of Whole:", "disk4"}}));
  fake.answer("info", "disk4", diskutil_fields({{"Part of Whole:", "disk4"}}));
  // The words internal and external appear only in this listing, so the kind of each disk in the
  // answer has to come from here.
  fake.answer("list", "physical", "/dev/disk0 (internal, physical):\n/dev/disk4 (external, physical):\n");
}

// The names are those of the volumes, while the ids are those of the whole disks, disk0 and disk4,
// and not of the slices.
constexpr const char* kTwoDisks = R"({"total":2,"disks":[{"name":"Macintosh HD","kind":"internal","deviceId":"disk0"},)"
                                  R"({"name":"backup","kind":"external","deviceId":"disk4"}]})";

// The running application uses this same file, so a test can fill the cache before the start and
// inspect it after the stop.
fs::path app_database() { return shell::application_data_folder().value() / "data" / "tessellar.db"; }

// One environment is enough for cached_names to see that the volume's environment rows are stored
// along with its own row.
db::conda::VolumeCacheWrite cached_volume(std::string name, std::string prefix) {
  db::conda::EnvCacheRow env;
  env.prefix = prefix;
  env.volume_name = name;
  env.name = "geo";
  return {name, {"/Volumes/" + name}, false, {}, 1, {env}};
}

// A failed assertion leaves only this helper; the calling test goes on with whatever was stored so
// far.
void cache_volumes(const db::DbState& state, const std::vector<db::conda::VolumeCacheWrite>& volumes) {
  for (const auto& volume : volumes) {
    ASSERT_TRUE(state.with_conn([&](db::Connection& conn) { return db::conda::replace_volume(conn, volume); }));
  }
}

// A volume counts only if both its own row and at least one environment row are there. Just the
// two names these tests store are looked up.
std::vector<std::string> cached_names(const db::DbState& state) {
  std::vector<std::string> names;
  for (const char* name : {"Backup", "Old"}) {
    auto meta = state.with_conn([&](db::Connection& conn) { return db::conda::load_volume(conn, name); });
    auto envs = state.with_conn([&](db::Connection& conn) { return db::conda::load_envs(conn, name); });
    if (meta.value() && !envs.value().empty()) names.push_back(name);
  }
  return names;
}

// One command sent through the bridge and the answer it must give.
struct BridgeCase {
  const char* command;
  const char* args;
  bool ok;
  // Refusals are JSON as well: a quoted string when the arguments do not fit the command, or an
  // object with code and message when the command itself fails.
  std::string answer;
};

void expect_answers(shell::headless::HeadlessShell& shell, std::span<const BridgeCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const auto answer = shell.invoke_and_wait(c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok);
    // Compared as text, so key order and number format count too: 60.0 must not become 60.
    EXPECT_EQ(answer.payload_json, c.answer);
  }
}

TEST(DiscoveryCommands, TheRunningApplicationAnswersThroughItsBridge) {
  testing::FakeDiskutil fake;
  two_disks(fake);
  {
    // The block closes this connection before the application opens the same file.
    auto state = db::DbState::open_at(app_database());
    ASSERT_TRUE(state);
    // "Backup" differs only in letter case from the volume "backup" on the fake disk, while "Old"
    // matches no volume at all.
    cache_volumes(*state, {cached_volume("Backup", "/Volumes/Backup/envs/geo"), cached_volume("Old", "/old/envs/geo")});
  }
  testing::RunningApp app;
  app.wait_until_shown();
  auto& shell = app.shell();
  // A payload can be an object or an array with the fields in order, so ["x","en",null] means
  // query "x" in English. The array's null and the object's missing third field are both accepted,
  // but the query is required. For rasterio, 60 megabytes times 1048576 gives the 62914560 bytes.
  const BridgeCase cases[] = {
      {"scan_disks_cmd", "{}", true, kTwoDisks},
      {"search_geo_packages_cmd", R"({"payload":{"query":"rasterio","language":"en-US"}})", true,
       R"({"query":"rasterio","packages":[{"name":"rasterio","categoryId":"rasterCloud",)"
       R"("category":"Raster & remote-sensing cloud","sizeMb":60.0,"sizeBytes":62914560,)"
       R"("description":"Elegant raster I/O and pixel processing","license":"BSD-3-Clause","source":"conda",)"
       R"("recommended":true,"confirmed":true}],"online":false,"onlineError":null,"fromCache":false})"},
      {"search_geo_packages_cmd", R"({"payload":["x","en",null]})", true,
       R"({"query":"x","packages":[],"online":false,"onlineError":null,"fromCache":false})"},
      {"search_geo_packages_cmd", R"({"payload":{"language":"en"}})", false,
       R"("invalid args `payload` for command `search_geo_packages_cmd`: missing field `query`")"},
      {"search_geo_packages_cmd", R"({"payload":"gdal"})", false,
       R"("invalid args `payload` for command `search_geo_packages_cmd`: invalid type: string \"gdal\", )"
       R"(expected struct SearchGeoPackagesPayload")"},
      {"scan_gpus_cmd", "{}", true, R"({"supported":true,"gpus":[]})"},
  };
  expect_answers(shell, cases);
  // The application is stopped before its database is opened again below.
  EXPECT_EQ(app.stop(), 0);

  // The scan pruned the volume that is gone and kept the one present under another letter case.
  auto state = db::DbState::open_at(app_database());
  ASSERT_TRUE(state);
  EXPECT_EQ(cached_names(*state), std::vector<std::string>{"Backup"});
}

TEST(DiscoveryCommands, ThisMachinesDisksReachThePage) {
  shell::platform::override_volumes_root(testing::make_temp_dir("media"));
  // Here the real disk table is read, so the machine decides whether there is something to test;
  // an empty listing skips the test.
  const auto listing = shell::platform::run_diskutil({"list", "physical"});
  ASSERT_TRUE(listing);
  if (listing->standard_output.empty()) GTEST_SKIP() << "no physical block device here";
  testing::RunningApp app;
  app.wait_until_shown();
  const auto answer = app.shell().invoke_and_wait("scan_disks_cmd");
  ASSERT_TRUE(answer.ok) << answer.payload_json;
  const auto disks = support::parse_json(answer.payload_json).value();
  // Disks differ from machine to machine, so only the count, its match with the list and the form
  // of the first id are checked.
  EXPECT_GE(disks.at("total").get<int>(), 1);
  EXPECT_EQ(disks.at("disks").size(), disks.at("total").get<std::size_t>());
  EXPECT_TRUE(disks.at("disks").at(0).at("deviceId").get<std::string>().starts_with("disk"));
  app.stop();
  shell::platform::override_volumes_root({});
}

TEST(DiscoveryCommands, AFailedScanPrunesNothing) {
  testing::FakeDiskutil fake;
  // Without the list of physical disks the scan cannot tell which volumes are gone. "Old" belongs
  // to none and would be pruned by a scan that works, so its survival shows that the failure
  // stopped the pruning.
  fake.fail("list", "physical", "no disks today");
  auto state = db::DbState::open_at(testing::make_temp_dir("db") / "tessellar.db");
  ASSERT_TRUE(state);
  cache_volumes(*state, {cached_volume("Old", "/old/envs/geo")});
  auto scanned = scan_disks_cmd(*state);
  ASSERT_FALSE(scanned);
  // The tool's own message is kept behind a fixed introduction.
  EXPECT_EQ(scanned.error().detail, "读取系统磁盘表中的物理磁盘失败: no disks today");
  auto kept = state->with_conn([](db::Connection& conn) { return db::conda::load_volume(conn, "Old"); });
  EXPECT_TRUE(kept.value());
}

TEST(DiscoveryCommands, APruningFailureStillAnswersTheDisks) {
  testing::CapturedLog log;
  testing::FakeDiskutil fake;
  two_disks(fake);
  auto state = db::DbState::open_at(testing::make_temp_dir("db") / "tessellar.db");
  ASSERT_TRUE(state);
  // With both tables gone, the pruning step has to fail while the disk scan itself has all it
  // needs.
  ASSERT_TRUE(state->with_conn([](db::Connection& conn) {
    return conn.execute_batch("DROP TABLE conda_env_cache; DROP TABLE conda_scan_volumes;");
  }));
  auto scanned = scan_disks_cmd(*state);
  // Pruning is secondary: its failure costs one warning and must not change the answer.
  ASSERT_TRUE(scanned) << scanned.error().detail;
  EXPECT_EQ(support::dump_compact(support::to_json(*scanned)), kTwoDisks);
  const auto warnings = log.messages("conda_scan_cache");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("清理过期卷缓存失败: 本地数据库异常。详情: ")) << warnings[0];
  // The database's own error text is passed on, since it names the missing table.
  EXPECT_NE(warnings[0].find("conda_scan_volumes"), std::string::npos) << warnings[0];
}

// The lists compared with this are not alphabetical, so it relies on support::Json keeping the
// keys in the order of the text.
std::vector<std::string> keys(const support::Json& object) {
  std::vector<std::string> names;
  for (const auto& item : object.items()) names.push_back(item.key());
  return names;
}

TEST(DiscoveryCommands, TheVolumeCommandsThroughTheBridge) {
  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes(fake);
  const auto usb = volumes.add("USB");
  // numpy depends on "python >=3.11", so python's requiredBy list below must hold numpy: the name
  // is split from its version condition and the relation turned round. The last argument is a
  // conda history with one transaction.
  testing::write_conda_env(usb / "miniconda3", {{"python", "3.11.9"}, {"numpy", "1.26", {"python >=3.11"}}},
                           "==> 2024-01-02 10:00:00 <==\n# cmd: conda create\n+python\n");
  testing::write_conda_env(usb / "Tessellar" / "envs" / "geo");
  // The line break after the name must be trimmed, or the environment would not be recognised as
  // active further down.
  testing::write_file(usb / "Tessellar" / ".active_env", "geo\n");
  testing::RunningApp app;
  app.wait_until_shown();
  auto& shell = app.shell();

  // The blanks around the volume name are dropped, and the answer carries the plain "USB".
  const auto scan = shell.invoke_and_wait("scan_conda_environments_cmd", R"({"args":{"volumeName":" USB "}})");
  ASSERT_TRUE(scan.ok) << scan.payload_json;
  const auto scanned = support::parse_json(scan.payload_json).value();
  EXPECT_EQ(keys(scanned),
            (std::vector<std::string>{"volumeName", "mountPaths", "installations", "totalEnvs", "isExe", "isEnv"}));
  EXPECT_EQ(scanned.at("volumeName"), "USB");
  // The base environment of miniconda3 and the private environment geo.
  EXPECT_EQ(scanned.at("totalEnvs"), 2);
  // Index 1 is the miniconda3 installation; the packages and history checked below were written
  // only there.
  const auto& installation = scanned.at("installations").at(1);
  EXPECT_EQ(keys(installation), (std::vector<std::string>{"root", "condaVersion", "onRemovableMedia", "environments"}));
  const auto& base = installation.at("environments").at(0);
  EXPECT_EQ(keys(base),
            (std::vector<std::string>{"name", "pythonPath", "pythonVersion", "packageCount", "locationKind", "isBase",
                                      "diskUsageBytes", "createdAt", "lastUsedAt", "packages", "historyTransactions"}));
  // Packages come out with numpy first although python was written first, so python is at index 1.
  EXPECT_EQ(base.at("packages").at(1).dump(),
            R"({"name":"python","version":"3.11.9","build":"0","channel":"conda-forge","license":"","sizeBytes":0.0,)"
            R"("url":"","depends":[],"requiredBy":["numpy"],"files":["lib/python.so"]})");
  // The command names no package, so the spec "python" comes from the "+python" line.
  EXPECT_EQ(base.at("historyTransactions").dump(),
            R"([{"revision":1,"date":"2024-01-02 10:00:00","action":"create","rawCommand":"conda create",)"
            R"("specs":["python"]}])");

  // The test does not wait between the scan and this load, yet the load must be a hit. The array
  // form of the arguments passes the volume name by position.
  const auto load = shell.invoke_and_wait("load_conda_env_cache_cmd", R"({"args":["USB"]})");
  ASSERT_TRUE(load.ok) << load.payload_json;
  const auto loaded = support::parse_json(load.payload_json).value();
  EXPECT_EQ(keys(loaded), (std::vector<std::string>{"hit", "volumeMounted", "result"}));
  EXPECT_EQ(loaded.at("hit"), true);
  EXPECT_EQ(loaded.at("result").at("totalEnvs"), 2);

  // Nothing on the volume has changed since the scan, so the cached result is brought up to date
  // without another full scan.
  const auto revalidate = shell.invoke_and_wait("revalidate_conda_env_cache_cmd", R"({"args":{"volumeName":"USB"}})");
  ASSERT_TRUE(revalidate.ok) << revalidate.payload_json;
  const auto refreshed = support::parse_json(revalidate.payload_json).value();
  EXPECT_EQ(keys(refreshed), (std::vector<std::string>{"applied", "volumeMounted", "fullScan", "result"}));
  EXPECT_EQ(refreshed.at("applied"), true);
  EXPECT_EQ(refreshed.at("fullScan"), false);
  // The cache's own connections do not announce the database again.
  const std::string log = testing::read_log_file();
  EXPECT_EQ(testing::occurrences(log, "SQLite 已就绪"), 1) << log;

  // A volume that is not mounted fails the detect command, whereas loading the cache of a volume
  // never scanned is an ordinary miss with a null result. A blank name is refused by the command
  // itself, with a code. Too many array elements or a bare string are refused earlier, as bad
  // arguments, in a plain string.
  const BridgeCase cases[] = {
      {"detect_activated_conda_cmd", R"({"args":{"volumeName":" USB "}})", true,
       fmt::format(
           R"({{"volumeName":"USB","isActivated":true,"envName":"geo","prefix":"{}","source":"active_env_file"}})",
           (usb / "Tessellar" / "envs" / "geo").string())},
      {"detect_activated_conda_cmd", R"({"args":["Nowhere"]})", false,
       R"({"code":"INTERNAL_ERROR","message":"未找到名为 Nowhere 的物理卷","success":false})"},
      {"scan_conda_environments_cmd", R"({"args":{"volumeName":"  "}})", false,
       R"({"code":"CONDA_ENV_ERROR","message":"Conda 环境状态异常。详情: 卷名称不能为空","success":false})"},
      {"load_conda_env_cache_cmd", R"({"args":{"volumeName":"Never"}})", true,
       R"({"hit":false,"volumeMounted":false,"result":null})"},
      {"revalidate_conda_env_cache_cmd", R"({"args":["A","B"]})", false,
       R"("invalid args `args` for command `revalidate_conda_env_cache_cmd`: invalid length 2, expected fewer )"
       R"(elements in array")"},
      {"scan_conda_environments_cmd", R"({"args":"USB"})", false,
       R"("invalid args `args` for command `scan_conda_environments_cmd`: invalid type: string \"USB\", expected )"
       R"(struct ScanCondaArgs")"},
  };
  expect_answers(shell, cases);
  EXPECT_EQ(app.stop(), 0);
}

// Two volumes, one holding the folder where the other is mounted, cached one after the other:
// each keeps its own installations, so neither write fails on the other's prefixes.
TEST(DiscoveryCommands, TwoVolumesCachedOneAfterTheOther) {
  testing::CapturedLog log;
  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes(fake);
  const auto usb = volumes.add("USB");
  testing::write_conda_env(usb / "miniconda3");
  // "Home", mounted at the test HOME, holds the volumes root as "/" holds the real one.
  const auto state = db::DbState::open_at(testing::make_temp_dir("db") / "tessellar.db").value();
  auto scanned = scan_conda_on_mounts("Home", {testing::test_home()});
  ASSERT_TRUE(scanned);
  // The epoch ties a result to its scan: a result whose epoch has expired by the time of the write
  // is dropped, as the log line in the last test shows. No other scan or deletion comes in between
  // here, so this write must go through.
  const auto epoch = begin_volume_scan("Home");
  EXPECT_TRUE(
      state.with_conn([&](db::Connection& conn) { return persist_full_scan_conn(conn, *scanned, epoch); }).value());
  EXPECT_TRUE(scan_conda_environments_cmd(state, {"USB"}));
  // The second volume is cached through the command, whose write may still be pending when it
  // returns.
  await_scan_cache_writes();
  // The streamed text is built only when the check fails, so front is never called on an empty
  // list.
  EXPECT_TRUE(log.messages("conda_scan_cache").empty()) << log.messages("conda_scan_cache").front();
  const auto usb_cache = load_conda_scan_cache(state, "USB").value();
  ASSERT_TRUE(usb_cache.hit);
  // The installation also lies below the folder scanned for "Home", but the USB cache must still
  // hold it as its own.
  EXPECT_EQ(usb_cache.result->total_envs, 1u);
  EXPECT_EQ(usb_cache.result->installations.at(0).root, (usb / "miniconda3").string());
}

// The cache serves the next start: a scan answers while another connection holds the database
// file's write lock, and the cache holds the scan once its write is done. A write before the answer
// would wait on that lock and give up.
TEST(DiscoveryCommands, AScanAnswersBeforeItIsCached) {
  testing::CapturedLog log;
  testing::FakeDiskutil fake;
  testing::FakeVolumes volumes(fake);
  testing::write_conda_env(volumes.add("USB") / "miniconda3");
  const auto state = db::DbState::open_at(testing::make_temp_dir("db") / "tessellar.db").value();
  // The two promises order the threads: holding says that the write lock is taken, answered says
  // that the scan has returned.
  std::promise<void> answered;
  std::promise<void> holding;
  // Written by the busy thread and read only after join, so it needs no lock.
  bool answered_while_busy = false;
  std::thread busy([&] {
    auto writer = db::DbState::open_at(state.path()).value();
    writer.with_conn([&](db::Connection& conn) {
      // BEGIN IMMEDIATE takes SQLite's write lock at once, not at the first write, so the lock is
      // held from here until the rollback.
      EXPECT_TRUE(conn.execute_batch("BEGIN IMMEDIATE"));
      holding.set_value();
      // The lock is kept until the scan has answered. The limit of ten seconds makes a scan that
      // waits for the lock fail the test instead of blocking it for good.
      answered_while_busy = answered.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      EXPECT_TRUE(conn.execute_batch("ROLLBACK"));
    });
  });
  // If the scan began before the lock was held, its write could slip through and the test would
  // prove nothing.
  holding.get_future().wait();

  const auto scanned = scan_conda_environments_cmd(state, {"USB"});
  answered.set_value();
  busy.join();
  EXPECT_TRUE(answered_while_busy);
  ASSERT_TRUE(scanned);
  EXPECT_EQ((*scanned)->total_envs, 1u);
  // The lock is free by now, so the pending write can finish, and it must do so without a warning.
  await_scan_cache_writes();
  EXPECT_TRUE(log.messages("conda_scan_cache").empty()) << log.messages("conda_scan_cache").front();
  const auto cached = load_conda_scan_cache(state, "USB").value();
  ASSERT_TRUE(cached.hit);
  EXPECT_EQ(cached.result->total_envs, 1u);
}

// Flattens the environments of all installations into one list, in scan order.
std::vector<std::string> environment_names(const CondaScanResult& result) {
  std::vector<std::string> names;
  for (const auto& installation : result.installations) {
    for (const auto& environment : installation.environments) names.push_back(environment.name);
  }
  return names;
}

// An environment deleted after the scan answered, while its cache write still waits for the
// database: the write does not bring the environment back.
TEST(DiscoveryCommands, ADeletionAfterTheAnswerKeepsItsEnvironmentOutOfTheCache) {
  testing::CapturedLog log;
  testing::FakeDiskutil fake;
  const fs::path geo = testing::make_private_env(testing::add_external_volume(fake, "USB"), "geo");
  const auto path = testing::make_temp_dir("db") / "tessellar.db";
  const auto state = db::DbState::open_at(path).value();
  // A connection apart from the one in state, so its open transaction holds back the cache write
  // in the same way as another program would.
  auto writer = db::Connection::open(path).value();
  ASSERT_TRUE(writer.execute_batch("BEGIN IMMEDIATE"));

  // The scan sees geo and answers, while its cache write cannot get past the lock taken above.
  const auto scanned = scan_conda_environments_cmd(state, {"USB"});
  ASSERT_TRUE(scanned);
  ASSERT_EQ(environment_names(**scanned), std::vector<std::string>{"geo"});
  // The environment is named by its Python executable, and progress events are ignored. The
  // deletion must succeed even though the database is still locked.
  const auto deleted = run_delete_task([](std::string_view, const support::Json&) {}, delete_task_id("geo"), "geo",
                                       (geo / "bin" / "python").string());
  ASSERT_TRUE(deleted) << deleted.error().detail;
  // Released only after the deletion, so the stale scan result reaches the database last, which is
  // the order this test is about.
  ASSERT_TRUE(writer.execute_batch("ROLLBACK"));
  await_scan_cache_writes();

  const auto cached = load_conda_scan_cache(state, "USB").value();
  // Either outcome will do: no cache entry for the volume, or an entry that no longer lists geo.
  EXPECT_TRUE(!cached.hit || environment_names(*cached.result).empty());
  // The only message is that the full scan's result was not written because its epoch had expired.
  // This shows that the write was dropped on purpose and did not fail on the lock.
  EXPECT_EQ(log.messages("conda_scan_cache"), std::vector<std::string>{"全量扫描结果因代次过期未写入缓存"});
}

}  // namespace
}  // namespace tessellar::conda
