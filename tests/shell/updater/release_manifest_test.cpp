/*
 * Tests the step from a parsed JSON manifest to the archive the updater would download.
 * read_release_manifest accepts either a map of platform entries or a single url and signature at
 * the top level, and otherwise returns an error text that the tests compare in full.
 * release_asset_for then picks an entry from the manifest by an ordered list of keys.
 */
#include "shell/updater/release_manifest.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace tessellar::updater {
namespace {

using nlohmann::json;

// A complete platform entry. The tests put it wherever an entry has to be valid, so that a refusal
// can only come from the field under test.
const json kEntry = {{"url", "https://updates.example/r.tar.gz"}, {"signature", "c2ln"}};

TEST(ReleaseManifest, ReadsBothFormsAndTheOptionalFields) {
  struct Case {
    const char* name;
    json document;
    std::string version;
    std::optional<std::string> notes, pub_date;
    // The number of platform entries, which is 0 both for the single form and for an empty
    // platforms object; the next field tells these two apart.
    std::size_t platforms;
    bool single;
  };
  // In the first row the number under "url" does no harm, because the top-level url is not read
  // once "platforms" is present. The second row takes its version from "name" and drops all three
  // leading v's, giving 1.0.0-rc.1. A null optional field counts as absent. The last row shows
  // that a lower-case t, a leap second of 60, a fraction and an offset are all accepted, and that
  // the date text is kept as written.
  const std::vector<Case> cases = {
      {"platform form",
       {{"version", "0.5.0"},
        {"notes", "Fixes"},
        {"pub_date", "2024-05-01T12:30:00Z"},
        {"platforms", {{"linux-x86_64", kEntry}, {"darwin-x86_64", kEntry}}},
        {"url", 7}},
       "0.5.0",
       "Fixes",
       "2024-05-01T12:30:00Z",
       2,
       false},
      {"single form with leading v's and the name key",
       {{"name", "vvv1.0.0-rc.1"}, {"url", kEntry["url"]}, {"signature", "c2ln"}},
       "1.0.0-rc.1",
       std::nullopt,
       std::nullopt,
       0,
       true},
      {"unknown keys and null optionals",
       {{"version", "0.4.2"},
        {"notes", nullptr},
        {"pub_date", nullptr},
        {"mystery", {1, 2}},
        {"platforms", json::object()}},
       "0.4.2",
       std::nullopt,
       std::nullopt,
       0,
       false},
      {"offsets and fractions in the date",
       {{"version", "0.4.2"}, {"pub_date", "2024-02-29t23:59:60.123+05:30"}, {"platforms", json::object()}},
       "0.4.2",
       std::nullopt,
       "2024-02-29t23:59:60.123+05:30",
       0,
       false},
  };
  for (const auto& c : cases) {
    auto manifest = read_release_manifest(c.document);
    ASSERT_TRUE(manifest) << c.name << ": " << manifest.error();
    EXPECT_EQ(manifest->version_text, c.version) << c.name;
    EXPECT_EQ(manifest->notes, c.notes) << c.name;
    EXPECT_EQ(manifest->pub_date, c.pub_date) << c.name;
    EXPECT_EQ(manifest->platforms.size(), c.platforms) << c.name;
    EXPECT_EQ(manifest->single.has_value(), c.single) << c.name;
    // The raw document is kept whole, including unknown keys and the version text before its v's
    // were removed.
    EXPECT_EQ(manifest->raw, c.document) << c.name;
  }
}

TEST(ReleaseManifest, RefusesInvalidDocuments) {
  struct Case {
    json document;
    std::string expected;
  };
  const json platforms = {{"linux-x86_64", kEntry}};
  // Each document breaks one rule. A capital V is not stripped as a small v is, so V0.5.0 fails.
  // The dates fail for a missing time, for 29 February in 2023, which is no leap year, for a space
  // in place of the T, and for an offset without its colon. Without "platforms" the document is
  // read as the single form, so a lone url lacks its signature and a lone signature lacks its url.
  const std::vector<Case> cases = {
      {json::array(), "the manifest is not a JSON object"},
      {{{"platforms", platforms}}, "the manifest has no \"version\""},
      {{{"version", 5}, {"platforms", platforms}}, "\"version\" is not a string"},
      {{{"version", "0.5"}, {"platforms", platforms}}, "\"0.5\" is not a semantic version"},
      {{{"version", "V0.5.0"}, {"platforms", platforms}}, "\"V0.5.0\" is not a semantic version"},
      {{{"version", "0.5.0"}, {"notes", 1}, {"platforms", platforms}}, "\"notes\" is not a string"},
      {{{"version", "0.5.0"}, {"pub_date", "2024-05-01"}, {"platforms", platforms}},
       "\"pub_date\" 2024-05-01 is not an RFC 3339 date-time"},
      {{{"version", "0.5.0"}, {"pub_date", "2023-02-29T00:00:00Z"}, {"platforms", platforms}},
       "\"pub_date\" 2023-02-29T00:00:00Z is not an RFC 3339 date-time"},
      {{{"version", "0.5.0"}, {"pub_date", "2024-05-01 12:30:00Z"}, {"platforms", platforms}},
       "\"pub_date\" 2024-05-01 12:30:00Z is not an RFC 3339 date-time"},
      {{{"version", "0.5.0"}, {"pub_date", "2024-05-01T12:30:00+0530"}, {"platforms", platforms}},
       "\"pub_date\" 2024-05-01T12:30:00+0530 is not an RFC 3339 date-time"},
      {{{"version", "0.5.0"}, {"url", kEntry["url"]}}, "the manifest has no \"signature\""},
      {{{"version", "0.5.0"}, {"signature", "c2ln"}}, "the manifest has no \"url\""},
      {{{"version", "0.5.0"}, {"url", "/r.tar.gz"}, {"signature", "c2ln"}},
       "the manifest: \"url\" is not an absolute URL"},
      {{{"version", "0.5.0"}, {"platforms", {1}}}, "\"platforms\" is not an object"},
      {{{"version", "0.5.0"}, {"platforms", {{"linux-x86_64", {{"url", kEntry["url"]}}}}}},
       "the platform entry \"linux-x86_64\" has no \"signature\""},
      {{{"version", "0.5.0"}, {"platforms", {{"linux-x86_64", "x"}}}},
       "the platform entry \"linux-x86_64\" is not an object"},
  };
  for (const auto& c : cases) {
    auto manifest = read_release_manifest(c.document);
    ASSERT_FALSE(manifest) << c.document.dump();
    EXPECT_EQ(manifest.error(), c.expected) << c.document.dump();
  }
}

TEST(ReleaseManifest, TheFirstPresentPlatformKeySuppliesTheArchive) {
  // Listed from most to least specific, in the order platform_keys_for returns for a plain binary.
  const std::vector<std::string> keys = {"linux-x86_64-bin", "linux-x86_64"};
  const auto entry = [](const char* url) { return json{{"url", url}, {"signature", "c2ln"}}; };
  struct Case {
    json platforms;
    std::optional<std::string> url;
  };
  // The order of the keys decides, not the order in the manifest: the first row lists the generic
  // entry first and still yields the bin one. In the second row the appimage entry is not among
  // the keys, so the generic entry is used. With no matching key there is no asset.
  for (const auto& c : std::vector<Case>{
           {{{"linux-x86_64", entry("https://u/generic")}, {"linux-x86_64-bin", entry("https://u/bin")}},
            "https://u/bin"},
           {{{"linux-x86_64", entry("https://u/generic")}, {"linux-x86_64-appimage", entry("https://u/appimage")}},
            "https://u/generic"},
           {{{"darwin-x86_64", entry("https://u/mac")}}, std::nullopt},
       }) {
    auto manifest = read_release_manifest({{"version", "0.5.0"}, {"platforms", c.platforms}});
    ASSERT_TRUE(manifest);
    auto asset = release_asset_for(*manifest, keys);
    EXPECT_EQ(asset ? std::optional(asset->url) : std::nullopt, c.url) << c.platforms.dump();
  }
  auto single = read_release_manifest({{"version", "0.5.0"}, {"url", "https://u/one"}, {"signature", "c2ln"}});
  ASSERT_TRUE(single);
  // The single form names no platform, so its one archive is returned although none of the keys
  // occurs in the manifest.
  EXPECT_EQ(release_asset_for(*single, keys)->url, "https://u/one");
}

}  // namespace
}  // namespace tessellar::updater
