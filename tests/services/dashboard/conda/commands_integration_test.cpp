#include "services/dashboard/conda/commands.hpp"

#include <gtest/gtest.h>

#include "db/conda/conda_scan_cache.hpp"
#include "shell/app_folders.hpp"
#include "shell/platform/diskutil.hpp"
#include "support/json_text.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/fake_diskutil.hpp"
#include "support_lib/running_app.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using testing::diskutil_fields;

// A Mac with its boot disk and one external disk whose volume is named "backup".
void two_disks(testing::FakeDiskutil& fake) {
  const auto root = diskutil_fields({{"Device Identifier:", "disk1s1"}, {"Volume Name:", "Macintosh HD"}});
  fake.answer("info", "/", root);
  fake.answer("info", "disk1s1", diskutil_fields({{"Part of Whole:", "disk0"}}));
  fake.answer("info", "disk0", diskutil_fields({{"Part of Whole:", "disk0"}}));
  const auto backup = fake.add_volume_folder("backup");
  fake.answer("info", backup.string(),
              diskutil_fields({{"Device Identifier:", "disk4s1"}, {"Volume Name:", "backup"}}));
  fake.answer("info", "disk4s1", diskutil_fields({{"Part of Whole:", "disk4"}}));
  fake.answer("info", "disk4", diskutil_fields({{"Part of Whole:", "disk4"}}));
  fake.answer("list", "physical", "/dev/disk0 (internal, physical):\n/dev/disk4 (external, physical):\n");
}

constexpr const char* kTwoDisks = R"({"total":2,"disks":[{"name":"Macintosh HD","kind":"internal","deviceId":"disk0"},)"
                                  R"({"name":"backup","kind":"external","deviceId":"disk4"}]})";

fs::path app_database() { return shell::application_support_folder().value() / "data" / "tessellar.db"; }

db::conda::VolumeCacheWrite cached_volume(std::string name, std::string prefix) {
  db::conda::EnvCacheRow env;
  env.prefix = prefix;
  env.volume_name = name;
  env.name = "geo";
  return {name, {"/Volumes/" + name}, false, {}, 1, {env}};
}

void cache_volumes(const db::DbState& state, const std::vector<db::conda::VolumeCacheWrite>& volumes) {
  for (const auto& volume : volumes) {
    ASSERT_TRUE(state.with_conn([&](db::Connection& conn) { return db::conda::replace_volume(conn, volume); }));
  }
}

std::vector<std::string> cached_names(const db::DbState& state) {
  std::vector<std::string> names;
  for (const char* name : {"Backup", "Old"}) {
    auto meta = state.with_conn([&](db::Connection& conn) { return db::conda::load_volume(conn, name); });
    auto envs = state.with_conn([&](db::Connection& conn) { return db::conda::load_envs(conn, name); });
    if (meta.value() && !envs.value().empty()) names.push_back(name);
  }
  return names;
}

TEST(DiscoveryCommands, TheRunningApplicationAnswersThroughItsBridge) {
  testing::FakeDiskutil fake;
  two_disks(fake);
  {
    auto state = db::DbState::open_at(app_database());
    ASSERT_TRUE(state);
    cache_volumes(*state, {cached_volume("Backup", "/Volumes/Backup/envs/geo"), cached_volume("Old", "/old/envs/geo")});
  }
  testing::RunningApp app;
  app.wait_until_shown();
  auto& shell = app.shell();
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    std::string answer;
  };
  const Case cases[] = {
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
      {"scan_gpus_cmd", "{}", true, R"({"supported":false,"gpus":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const auto answer = shell.invoke_and_wait(c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.payload_json, c.answer);
  }
  EXPECT_EQ(app.stop(), 0);

  // The scan pruned the volume that is gone and kept the one present under another letter case.
  auto state = db::DbState::open_at(app_database());
  ASSERT_TRUE(state);
  EXPECT_EQ(cached_names(*state), std::vector<std::string>{"Backup"});
}

TEST(DiscoveryCommands, ThisMachinesDisksReachThePage) {
  shell::platform::override_volumes_root(testing::make_temp_dir("media"));
  const auto listing = shell::platform::run_diskutil({"list", "physical"});
  ASSERT_TRUE(listing);
  if (listing->standard_output.empty()) GTEST_SKIP() << "no physical block device here";
  testing::RunningApp app;
  app.wait_until_shown();
  const auto answer = app.shell().invoke_and_wait("scan_disks_cmd");
  ASSERT_TRUE(answer.ok) << answer.payload_json;
  const auto disks = support::parse_json(answer.payload_json).value();
  EXPECT_GE(disks.at("total").get<int>(), 1);
  EXPECT_EQ(disks.at("disks").size(), disks.at("total").get<std::size_t>());
  EXPECT_TRUE(disks.at("disks").at(0).at("deviceId").get<std::string>().starts_with("disk"));
  app.stop();
  shell::platform::override_volumes_root({});
}

TEST(DiscoveryCommands, AFailedScanPrunesNothing) {
  testing::FakeDiskutil fake;
  fake.fail("list", "physical", "no disks today");
  auto state = db::DbState::open_at(testing::make_temp_dir("db") / "tessellar.db");
  ASSERT_TRUE(state);
  cache_volumes(*state, {cached_volume("Old", "/old/envs/geo")});
  auto scanned = scan_disks_cmd(*state);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().detail, "diskutil list physical 失败: no disks today");
  auto kept = state->with_conn([](db::Connection& conn) { return db::conda::load_volume(conn, "Old"); });
  EXPECT_TRUE(kept.value());
}

TEST(DiscoveryCommands, APruningFailureStillAnswersTheDisks) {
  testing::CapturedLog log;
  testing::FakeDiskutil fake;
  two_disks(fake);
  auto state = db::DbState::open_at(testing::make_temp_dir("db") / "tessellar.db");
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->with_conn([](db::Connection& conn) {
    return conn.execute_batch("DROP TABLE conda_env_cache; DROP TABLE conda_scan_volumes;");
  }));
  auto scanned = scan_disks_cmd(*state);
  ASSERT_TRUE(scanned) << scanned.error().detail;
  EXPECT_EQ(support::dump_compact(support::to_json(*scanned)), kTwoDisks);
  const auto warnings = log.messages("conda_scan_cache");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("清理过期卷缓存失败: 本地数据库异常。详情: ")) << warnings[0];
  EXPECT_NE(warnings[0].find("conda_scan_volumes"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace tessellar::conda
