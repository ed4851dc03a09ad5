/*
 * Checks how search answers are stored on disk and how micromamba's JSON is turned into packages.
 * The cache tests write a file, by hand or through write_search_cache, and read it back with a
 * fixed current time, so the age limit can be tested to the second. The last test feeds
 * parse_micromamba_search_json directly and touches no files. Lists are flattened into short
 * strings so that one comparison covers order, content and absence.
 */
#include "services/dashboard/conda/search/search_cache.hpp"

#include <gtest/gtest.h>

#include "support/json_record.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

// A fixed clock, passed as the last argument to reads and writes, which makes the expected ages
// and file content exact.
constexpr std::uint64_t kNow = 1'700'000'000;

std::string names(const std::optional<std::vector<RemotePackage>>& packages) {
  // Tells an absent result from an empty list, which would give an empty string.
  if (!packages) return "none";
  std::string out;
  for (const auto& p : *packages) out += (out.empty() ? "" : ",") + p.name;
  return out;
}

TEST(SearchCache, FreshnessVersionAndContent) {
  const fs::path data_root = testing::make_temp_dir("Tessellar");
  // The file name is the query trimmed and lower-cased, so ` GDAL ` and `Gdal` share gdal.json.
  const fs::path file = conda_forge_search_cache_file(data_root, " GDAL ");
  EXPECT_EQ(file, data_root / "cache" / "conda-forge-search" / "gdal.json");
  fs::create_directories(file.parent_path());

  // Builds file content with one part changed at a time. The version is inserted unquoted, as a
  // JSON number, and a null packages argument selects the two-package default. The additional key
  // `extra` shows that unknown keys do not spoil a file.
  const auto stored = [&](std::uint64_t fetched_at, const char* version = "1", const char* packages = nullptr) {
    return fmt::format(R"({{"version":{},"query":"gdal","fetched_at_unix":{},"packages":{},"extra":true}})", version,
                       fetched_at, packages != nullptr ? packages : R"([{"name":"gdal"},{"name":"libgdal"}])");
  };
  struct Case {
    const char* name;
    std::string content;
    std::string fresh;
    std::string any_age;
  };
  // The day is inclusive: an age of 86'400 seconds is still fresh, 86'401 is not. For a timestamp
  // 50 seconds ahead, plain unsigned subtraction would wrap to a huge age, yet the entry must
  // count as fresh.
  const Case cases[] = {
      {"a day old is fresh", stored(kNow - 86'400), "gdal,libgdal", "gdal,libgdal"},
      {"a second more is stale", stored(kNow - 86'401), "none", "gdal,libgdal"},
      {"fetched after now counts as fresh", stored(kNow + 50), "gdal,libgdal", "gdal,libgdal"},
      {"another format version", stored(kNow, "2"), "none", "none"},
      {"an empty list", stored(kNow, "1", "[]"), "none", "none"},
      {"a missing key", R"({"version":1,"query":"gdal","packages":[{"name":"gdal"}]})", "none", "none"},
      {"not JSON", "{\"version\":1,", "none", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(file, c.content);
    // The same file is read twice, first accepting only fresh entries, then any age. Accepting any
    // age lifts just the age limit: a wrong version, an empty list or damaged content still gives
    // no result.
    EXPECT_EQ(names(read_search_cache(data_root, "Gdal", false, kNow)), c.fresh);
    EXPECT_EQ(names(read_search_cache(data_root, "Gdal", true, kNow)), c.any_age);
  }
  fs::remove(file);
  EXPECT_EQ(names(read_search_cache(data_root, "gdal", true, kNow)), "none");
}

TEST(SearchCache, WritesTheLowerCasedQueryCompactly) {
  const fs::path data_root = testing::make_temp_dir("USB") / "Tessellar";
  // One package has a size and a licence and the other has neither, so the text below shows that a
  // zero size and a null licence are written out, not left out.
  write_search_cache(data_root, "GDAL", {{"gdal", 1048576, "MIT"}, {"libgdal", 0, std::nullopt}}, kNow);
  EXPECT_EQ(
      testing::read_file(data_root / "cache/conda-forge-search/gdal.json"),
      R"({"version":1,"query":"gdal","fetched_at_unix":1700000000,"packages":[{"name":"gdal","size_bytes":1048576,)"
      R"("license":"MIT"},{"name":"libgdal","size_bytes":0,"license":null}]})");
  const auto read = read_search_cache(data_root, "gdal", false, kNow);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)[0].license, "MIT");
  EXPECT_EQ((*read)[1].license, std::nullopt);
  // gdal.json must be the only entry, so a write may leave no temporary file behind.
  EXPECT_EQ(testing::folder_entries(data_root / "cache/conda-forge-search"), std::vector<std::string>{"gdal.json"});

  // A data root that cannot hold the folder loses nothing but the cache.
  const fs::path blocked = testing::make_temp_dir("blocked") / "file";
  // A regular file stands where the data root should be, so the cache folder cannot be created
  // under it. The write has to return normally and leave the file alone.
  testing::write_file(blocked, "");
  write_search_cache(blocked, "gdal", {{"gdal", 0, std::nullopt}}, kNow);
  EXPECT_TRUE(fs::is_regular_file(blocked));
}

TEST(MicromambaSearchAnswer, EntriesAreReadFromEveryForm) {
  struct Case {
    const char* name;
    const char* text;
    std::string expected;
  };
  // The package array may be the document itself or sit under several keys, and `list` is tried
  // when `pkgs` is no array. A `result` that is no object ends the lookup, so the outer `pkgs` is
  // not used. Bad entries are skipped one by one without losing the rest. Sizes are clamped: 12.9
  // becomes 12, -4 becomes 0 and 1e30 becomes 18446744073709551615, the largest 64-bit value.
  const Case cases[] = {
      {"a bare array", R"([{"name":"gdal","size":10,"license":" MIT "}])", "gdal:10:MIT"},
      {"result.pkgs", R"({"result":{"msg":"","pkgs":[{"name":"gdal"}]}})", "gdal:0:-"},
      {"packages of the document", R"({"packages":[{"name":"gdal"}]})", "gdal:0:-"},
      {"list after a non-array pkgs", R"({"result":{"pkgs":{},"list":[{"name":"gdal"}]}})", "gdal:0:-"},
      {"no entries at all", R"({"result":{"msg":"none"}})", ""},
      {"a result that is no object", R"({"result":[{"name":"gdal"}],"pkgs":[{"name":"x"}]})", ""},
      {"the first of a name in any case wins",
       R"([{"name":"Numpy","size":1},{"name":"numpy","size":2},{"name":"NUMPY"}])", "Numpy:1:-"},
      {"names that are not safe or not text are skipped",
       R"([{"name":" -bad"},{"name":""},{"name":"a b"},{"name":7},{"size":3},"text",{"name":" ok "}])", "ok:0:-"},
      {"sizes: floats truncate, negatives and non-numbers are 0",
       R"([{"name":"a","size":12.9},{"name":"b","size":-4},{"name":"c","size":"9"},{"name":"d","size":1e30}])",
       "a:12:-,b:0:-,c:0:-,d:18446744073709551615:-"},
      {"a blank or non-text licence is none", R"([{"name":"a","license":"  "},{"name":"b","license":3}])",
       "a:0:-,b:0:-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_micromamba_search_json(c.text);
    ASSERT_TRUE(parsed) << parsed.error().detail;
    std::string described;
    for (const auto& p : *parsed) {
      // Each package becomes name:size:licence, with `-` for no licence, joined by commas.
      described +=
          fmt::format("{}{}:{}:{}", described.empty() ? "" : ",", p.name, p.size_bytes, p.license.value_or("-"));
    }
    EXPECT_EQ(described, c.expected);
  }
  // Unreadable text is an error, unlike valid JSON without entries, which gives an empty list
  // above.
  auto refused = parse_micromamba_search_json("not json");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, error::ErrorKind::Conda);
  EXPECT_TRUE(refused.error().detail.starts_with("无法解析 conda-forge 搜索结果: ")) << refused.error().detail;
}

}  // namespace
}  // namespace tessellar::conda
