/*
 * Feeds JSON text through the settings reader and compares the result with an expected value or
 * with the exact error text. Expected values start from a baseline built in code and receive one
 * small edit per row, so a whole-struct comparison also catches fields that changed by accident.
 * Patches take one step more: they are read first, then applied to a filled AppSettings. The
 * writing tests fix the key order of a fresh document and check that written text reads back
 * equal.
 */
#include "config/models.hpp"
#include "support/json_record.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tessellar::config {
namespace {

using support::Json;

// What a document holding only theme "t" and language "l" reads as.
AppSettings read_defaults() {
  AppSettings s;
  s.theme = "t";
  s.language = "l";
  // An absent "conda" reads as a plain CondaConfig with an empty environment name, whereas a fresh
  // AppSettings carries "base". Without this line the baseline would expect "base" and the rows
  // that leave conda out would fail.
  s.conda = CondaConfig{};
  return s;
}

// One row of the document table. The edit in expect runs on the baseline, and only for rows whose
// error is empty.
struct DocumentCase {
  std::string members;  // added after "theme" and "language"
  std::string error;    // empty: the document reads
  // The do-nothing default lets a row stop after two values. An empty std::function would throw
  // when the loop calls it.
  std::function<void(AppSettings&)> expect = [](AppSettings&) {};
};

TEST(SettingsDocument, ReadsEachDocumentOrRefusesItWithTheReaderText) {
  // An empty "gcloud" object names executable_path, the first of its required fields. Keys the
  // reader does not know, such as "extra", are skipped whatever their value.
  const std::vector<DocumentCase> cases = {
      {"", ""},
      {R"("gcloud":{})", "missing field `executable_path`"},
      {R"("gcloud":{"executable_path":"/g","current_project":"p","active_account":"a","extra":[1]})", "",
       [](AppSettings& s) { s.gcloud = {"/g", "p", "a", "", "", "", "", {}}; }},
      {R"("gcloud":{"executable_path":"","current_project":"","active_account":"",)"
       R"("organizations":[{"organizationId":"42","unknown":true}]})",
       "",
       [](AppSettings& s) {
         // Only organizationId is required in an entry: the two absent texts read as empty and the
         // absent flag as false.
         s.gcloud.organizations = {{"42", "", "", false}};
       }},
      {R"("gcloud":{"executable_path":"","current_project":"","active_account":"",)"
       R"("organizations":[{"organizationId":"1","displayName":"d","directoryCustomerId":"c","canCreateProjects":true}]})",
       "",
       [](AppSettings& s) {
         // Entries use camelCase keys although the surrounding gcloud object uses snake_case. That
         // is why the next row, with "organization_id", reports organizationId as missing.
         s.gcloud.organizations = {{"1", "d", "c", true}};
       }},
      {R"("gcloud":{"executable_path":"","current_project":"","active_account":"",)"
       R"("organizations":[{"organization_id":"1"}]})",
       "missing field `organizationId`"},
      {R"("gcloud":{"executable_path":"","current_project":"","active_account":"","organizations":[5]})",
       "invalid type: integer `5`, expected struct GCloudOrganizationEntry"},
      {R"("gcloud":5)", "invalid type: integer `5`, expected struct GCloudConfig"},
      {R"("conda":{"auto_activate":true})", "missing field `default_environment`"},
      {R"("conda":"base")", "invalid type: string \"base\", expected struct CondaConfig"},
      {R"("conda":{"auto_activate":true,"default_environment":"geo"})", "",
       [](AppSettings& s) {
         // A conda object needs both keys; with auto_activate alone the reader reports
         // default_environment.
         s.conda = {true, "geo"};
       }},
      {R"("last_position":{"x":-1280,"y":40})", "",
       [](AppSettings& s) {
         // Coordinates are signed 32-bit integers, so negative positions are valid. 2147483648 is
         // one above the largest and is an invalid value, while 1.5 and "1" are invalid types.
         s.last_position = WindowPosition{-1280, 40};
       }},
      {R"("last_position":{"x":2147483648,"y":0})", "invalid value: integer `2147483648`, expected i32"},
      {R"("last_position":{"x":1.5,"y":0})", "invalid type: floating point `1.5`, expected i32"},
      {R"("last_position":{"x":"1","y":0})", "invalid type: string \"1\", expected i32"},
      {R"("last_position":{"x":1})", "missing field `y`"},
      {R"("last_position":[1,2])", "invalid type: sequence, expected struct WindowPosition"},
      {R"("last_position":null,"last_update_check_at":null)", ""},
      {R"("welcome_completed":null)", "invalid type: null, expected a boolean"},
      {R"("update_check_frequency":null)", "invalid type: null, expected a string"},
      {R"("welcome_completed":true,"auto_check_update":false,"update_check_frequency":"daily",)"
       R"("last_update_check_at":"2026-12-01T08:00:00.000Z","Theme":1,"unknown":{"a":null})",
       "",
       [](AppSettings& s) {
         // Keys match by exact letter case: "Theme":1 counts as unknown, so it neither replaces
         // the theme nor fails as a number. Null is accepted for the two optional fields but
         // refused for booleans and strings.
         s.welcome_completed = true;
         s.auto_check_update = false;
         s.update_check_frequency = "daily";
         s.last_update_check_at = "2026-12-01T08:00:00.000Z";
       }},
  };
  for (const auto& c : cases) {
    // The comma is added only when there are members, because JSON allows none before the closing
    // brace. Members "conda":"base" give {"theme":"t","language":"l","conda":"base"}.
    const std::string text = R"({"theme":"t","language":"l")" + (c.members.empty() ? "" : "," + c.members) + "}";
    // The parse result is dereferenced at once, so each row must be well-formed JSON; the refusals
    // under test come from the conversion to AppSettings.
    const auto read = support::from_json<AppSettings>(*support::parse_json(text));
    if (c.error.empty()) {
      // A failed ASSERT leaves the test here, before the missing value is dereferenced below, so
      // later rows do not run.
      ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
      AppSettings expected = read_defaults();
      c.expect(expected);
      EXPECT_EQ(*read, expected) << text;
    } else {
      ASSERT_FALSE(read.has_value()) << text;
      EXPECT_EQ(read.error(), c.error) << text;
    }
  }
}

TEST(SettingsDocument, RequiresThemeLanguageAndAnObject) {
  // A null theme is a type error, not a missing field, so the two cases keep different texts.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"theme":"dark"})", "missing field `language`"},
      {R"({"language":"fr-FR"})", "missing field `theme`"},
      {R"({"theme":null,"language":"fr-FR"})", "invalid type: null, expected a string"},
      {"[]", "invalid type: sequence, expected struct AppSettings"},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(support::from_json<AppSettings>(*support::parse_json(text)).error(), error) << text;
  }
}

TEST(SettingsDocument, FreshDocumentWritesEveryKeyInOrder) {
  // The literal fixes the layout too: two spaces per level, unset optionals written as null, an
  // empty list on one line and no newline at the end.
  EXPECT_EQ(support::dump_pretty(support::to_json(AppSettings{})),
            "{\n"
            "  \"theme\": \"system\",\n"
            "  \"language\": \"en-US\",\n"
            "  \"welcome_completed\": false,\n"
            "  \"last_position\": null,\n"
            "  \"conda\": {\n"
            "    \"auto_activate\": false,\n"
            "    \"default_environment\": \"base\"\n"
            "  },\n"
            "  \"gcloud\": {\n"
            "    \"executable_path\": \"\",\n"
            "    \"current_project\": \"\",\n"
            "    \"active_account\": \"\",\n"
            "    \"username\": \"\",\n"
            "    \"organization_id\": \"\",\n"
            "    \"organization_display_name\": \"\",\n"
            "    \"organization_directory_customer_id\": \"\",\n"
            "    \"organizations\": []\n"
            "  },\n"
            "  \"auto_check_update\": true,\n"
            "  \"update_check_frequency\": \"weekly\",\n"
            "  \"last_update_check_at\": null\n"
            "}");
}

TEST(SettingsDocument, WrittenDocumentReadsBackEqual) {
  AppSettings s;
  s.theme = "early_bird";
  // A negative coordinate, non-ASCII text and a filled optional are values that the defaults would
  // not exercise.
  s.last_position = WindowPosition{-5, 7};
  s.gcloud.organizations = {{"1", "示例", "C0", true}};
  s.last_update_check_at = "2026-12-15T19:00:00.000Z";
  const auto back = support::read_json<AppSettings>(support::dump_pretty(support::to_json(s)));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, s);
  // The equality above would hold for any key order. Sorted keys would put canCreateProjects
  // first, so this shows that an entry keeps its own order.
  EXPECT_EQ(support::to_json(s)["gcloud"]["organizations"][0].begin().key(), "organizationId");
}

// A document every patch starts from, with every field away from its default.
AppSettings patch_base() {
  // welcome_completed stays false and auto_check_update stays true here; the patches below set
  // them to the opposite, so a change still shows.
  AppSettings s;
  s.theme = "dark";
  s.language = "fr-FR";
  s.last_position = WindowPosition{1, 2};
  s.conda = {true, "geo"};
  s.gcloud = {"/gcloud", "proj", "me@example.com", "Me", "7", "example.com", "C7", {{"7", "example.com", "C7", true}}};
  s.update_check_frequency = "monthly";
  s.last_update_check_at = "2026-01-01T00:00:00.000Z";
  return s;
}

struct PatchCase {
  std::string patch;
  std::string error;  // empty: the patch reads
  std::function<void(AppSettings&)> expect = [](AppSettings&) {};
};

TEST(SettingsPatch, ReadsAndAppliesOnlyPresentFields) {
  // The first four rows change nothing: snake_case keys are unknown to a patch, null counts as
  // absent, and a false clear flag has no effect. Theme names are not checked against a list, so
  // "neon" is stored as given.
  const std::vector<PatchCase> cases = {
      {"{}", ""},
      {R"({"welcome_completed":true,"last_position":null})", ""},
      {R"({"lastPosition":null,"lastUpdateCheckAt":null,"theme":null})", ""},
      {R"({"clearLastPosition":false})", ""},
      {R"({"lastPosition":{"x":10,"y":20},"clearLastPosition":true})", "",
       [](AppSettings& s) { s.last_position.reset(); }},
      {R"({"clearLastPosition":false,"lastPosition":{"x":10,"y":20}})", "",
       [](AppSettings& s) {
         // A false flag lets the position through. In the row before, a true flag wins over the
         // position sent with it and leaves none.
         s.last_position = WindowPosition{10, 20};
       }},
      {R"({"welcomeCompleted":true,"language":"zh-HK"})", "",
       [](AppSettings& s) {
         s.welcome_completed = true;
         s.language = "zh-HK";
       }},
      {R"({"theme":"neon"})", "", [](AppSettings& s) { s.theme = "neon"; }},
      {R"({"autoCheckUpdate":false,"updateCheckFrequency":"daily","lastUpdateCheckAt":"2026-12-15T19:00:00.000Z"})", "",
       [](AppSettings& s) {
         s.auto_check_update = false;
         s.update_check_frequency = "daily";
         s.last_update_check_at = "2026-12-15T19:00:00.000Z";
       }},
      {R"({"conda":{"auto_activate":false,"default_environment":""}})", "",
       [](AppSettings& s) { s.conda = CondaConfig{}; }},
      {R"({"gcloud":{"executable_path":"/new","current_project":"","active_account":""}})", "",
       [](AppSettings& s) { s.gcloud = GCloudConfig{"/new", "", "", "", "", "", "", {}}; }},
      {R"({"gcloud":{"current_project":"","active_account":""}})", "missing field `executable_path`"},
      {R"({"conda":{"default_environment":"x"}})", "missing field `auto_activate`"},
      {R"({"lastPosition":{"x":1}})", "missing field `y`"},
      {R"({"theme":5,"language":"zh-HK"})", "invalid type: integer `5`, expected a string"},
      {R"({"welcomeCompleted":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"("x")", "invalid type: string \"x\", expected struct SettingsPatch"},
      {"null", "invalid type: null, expected struct SettingsPatch"},
  };
  for (const auto& c : cases) {
    // Not const, because the value is moved into apply_patch below.
    auto patch = support::from_json<SettingsPatch>(*support::parse_json(c.patch));
    if (!c.error.empty()) {
      ASSERT_FALSE(patch.has_value()) << c.patch;
      EXPECT_EQ(patch.error(), c.error) << c.patch;
      // A refused patch holds no value to apply, so the row ends here.
      continue;
    }
    ASSERT_TRUE(patch.has_value()) << c.patch << ": " << patch.error();
    AppSettings patched = patch_base();
    // The conda and gcloud objects replace the stored ones whole and are not merged. A gcloud
    // patch with only its three required keys therefore also empties the username and the
    // organizations.
    apply_patch(patched, std::move(*patch));
    AppSettings expected = patch_base();
    c.expect(expected);
    EXPECT_EQ(patched, expected) << c.patch;
  }
}

}  // namespace
}  // namespace tessellar::config
