/*
 * Fixes the text form of a bundle from both sides: what render_vqn_file writes for a document, and
 * what parse_vqn_file accepts, refuses and reports. Two builders supply a full migration document
 * and an empty lab document, which the writing, refusal and round-trip tests share. Most reader
 * input is put together by hand from a comment header and a JSON body, so a fault in either part
 * can be tested alone. Messages are compared whole, so a change of wording or of a reported
 * position fails here.
 */
#include "services/changing/vqn_file.hpp"

#include <ctime>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support_lib/bundle_samples.hpp"

namespace tessellar::changing {
namespace {

constexpr std::string_view kMigrationHeader =
    "# This file is a Tessellar device migration bundle (.vqn).\n"
    "# It is UTF-8 JSON with a short comment header for recognition.\n"
    "#\n"
    "# generated-by: Tessellar migration-format=1\n"
    "# kind: device-migration\n"
    "#\n";

// One answer for several faults: no marker at all, a marker of another producer, or a strict
// marker whose version is not a readable number.
constexpr std::string_view kMissingMarker =
    "仅支持由 Tessellar 导出的换机包（缺少 generated-by: Tessellar migration-format 标识）";

db::gee::GeeTaskMigrationRow task_row() { return testing::task_row("proj-a", "op-1"); }

// The manifest text mixes a tab, quotes, a non-ASCII letter, a control character and a CR LF pair,
// because JSON escaping treats them differently. Tests that need a refused migration document
// start from this one and spoil a single field.
VqnDocument machine_one_document() {
  auto document = testing::migration_document("machine-1");
  document.environments = {{
      .env_name = "geo",
      .yaml = "name: geo\n\tchannels: \"é\x01\"\r\n",
      .source_platform = "osx-arm64",
      .package_count = 2,
      .channels = {"conda-forge"},
      .requested_only = true,
  }};
  document.templates = {{
      .template_id = "custom-1",
      .template_name = "Geo",
      .content = "# vqt\n{}\n",
      .package_count = 1,
      .python_version = "3.11",
      .is_custom = true,
  }};
  document.gee_tasks = {task_row()};
  return document;
}

// Without a machine id the writer has to print null, and the task list stays empty because the lab
// kind refuses tasks.
VqnDocument empty_lab_document() {
  auto document = testing::migration_document(std::nullopt);
  document.kind = "lab-bundle";
  return document;
}

// A failed render is recorded as a test failure and gives an empty string, so the caller's later
// comparisons fail too instead of reading a missing value.
std::string rendered(const VqnDocument& document) {
  auto text = render_vqn_file(document);
  EXPECT_TRUE(text) << text.error().detail;
  return text ? *text : std::string();
}

// Folds a parse into one string, "ok" or the error detail, so accepted and refused inputs fit in
// the same table. It also checks the error kind of each refusal.
std::string read_outcome(std::string_view text) {
  const auto read = parse_vqn_file(text);
  if (read) return "ok";
  EXPECT_EQ(read.error().kind, error::ErrorKind::Other);
  return read.error().detail;
}

// The whole text is compared, so a missing machine id must appear as a null key, empty lists must
// stay on one line, and the text must end with a single line break.
TEST(VqnWriter, LabDocumentHasItsHeaderAndEveryKeyInOrder) {
  EXPECT_EQ(rendered(empty_lab_document()),
            "# This file is a Tessellar lab sync bundle (.vqs).\n"
            "# Host it on your server for lab members to download.\n"
            "# It does not include personal GEE tasks.\n"
            "#\n"
            "# generated-by: Tessellar migration-format=1\n"
            "# kind: lab-bundle\n"
            "#\n"
            "{\n"
            "  \"generatedBy\": \"Tessellar\",\n"
            "  \"exportFormat\": 1,\n"
            "  \"kind\": \"lab-bundle\",\n"
            "  \"exportedAt\": \"1700000000\",\n"
            "  \"sourceMachineId\": null,\n"
            "  \"environments\": [],\n"
            "  \"templates\": [],\n"
            "  \"geeTasks\": []\n"
            "}\n");
}

TEST(VqnWriter, MigrationDocumentEscapesTextsAsJsonAndKeepsLfOnly) {
  const auto text = rendered(machine_one_document());
  ASSERT_TRUE(text.starts_with(std::string(kMigrationHeader) + "{\n"));
  EXPECT_TRUE(text.ends_with("\n}\n"));
  // The manifest does contain a CR, so this holds only while the writer turns it into a backslash
  // and an r inside the JSON string.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // The embedded manifest is one JSON string line; non-ASCII stays UTF-8.
  EXPECT_NE(text.find(R"(      "yaml": "name: geo\n\tchannels: \"é\u0001\"\r\n",)"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"environments\": [\n    {\n      \"envName\": \"geo\",\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"(      "rawPayloadJson": "{\"name\":\"op\"}")"
                             "\n    }\n  ]\n}\n"))
      << text;
}

// Each document breaks one rule only, so the message shows which check refused it. The writer must
// return an error here, never a partial text.
TEST(VqnWriter, RefusesDocumentsThatFailTheMarkerCheck) {
  auto lab_with_task = empty_lab_document();
  lab_with_task.gee_tasks.push_back(task_row());
  auto capital_kind = empty_lab_document();
  capital_kind.kind = "Lab-bundle";
  auto spaced_kind = machine_one_document();
  spaced_kind.kind = " device-migration";
  auto producer = machine_one_document();
  producer.generated_by = "tessellar";
  auto version = machine_one_document();
  version.export_format = 2;
  // The kind is compared exactly, with no trimming or case folding, and echoed as given: the extra
  // blank before device-migration in the third message is the one from the document.
  const std::pair<VqnDocument, std::string> cases[] = {
      {lab_with_task, "实验室同步包不得包含 geeTasks（个人任务不可公开分发）"},
      {capital_kind, "无效的 kind（期望 device-migration 或 lab-bundle，收到 Lab-bundle）"},
      {spaced_kind, "无效的 kind（期望 device-migration 或 lab-bundle，收到  device-migration）"},
      {producer, "无效的 generatedBy（期望 Tessellar）"},
      {version, "不支持的 exportFormat 2（当前支持 1）"},
  };
  for (const auto& [document, message] : cases) {
    const auto text = render_vqn_file(document);
    ASSERT_FALSE(text) << message;
    EXPECT_EQ(text.error().kind, error::ErrorKind::Other);
    EXPECT_EQ(text.error().detail, message);
  }
}

TEST(VqnReader, ReadsBackWhatWasRenderedAlsoWithCrlf) {
  for (const auto& document : {machine_one_document(), empty_lab_document()}) {
    const auto text = rendered(document);
    // Line breaks of the manifest are escapes within a JSON string, so switching the file's own
    // line ends to CR LF must leave them alone, and both forms must read back as the same
    // document.
    for (const auto& form : {text, testing::with_crlf(text)}) {
      const auto read = parse_vqn_file(form);
      ASSERT_TRUE(read) << read.error().detail;
      EXPECT_EQ(support::to_json(*read), support::to_json(document));
    }
  }
}

// Braces are doubled because the text is a format string. sourceMachineId is left out, so cases
// that expect "ok" with this body also show that the key is optional.
std::string minimal_body(std::string_view kind = "device-migration") {
  return fmt::format(
      R"({{"generatedBy":"Tessellar","exportFormat":1,"kind":"{}","exportedAt":"1","environments":[],"templates":[],"geeTasks":[]}})",
      kind);
}

TEST(VqnReader, MarkerIsTheFirstOfTheLeadingCommentBlock) {
  const auto body = minimal_body();
  // With one space after the colon, the version must be a single number that fits 32 bits: " +1  "
  // reads as 1, while "1 2" and 4294967296, which is 2 to the power 32, count as no marker. Letter
  // case, indentation and blank lines before the marker do not matter. A marker placed after the
  // JSON is not found.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(kMigrationHeader) + body, "ok"},
      {"  # GENERATED-BY: TESSELLAR MIGRATION-FORMAT=1\n" + body, "ok"},
      {"\n# note\n\n#   generated-by: Tessellar migration-format= +1  \n" + body, "ok"},
      {"# generated-by: tessellar\n" + body, "ok"},
      {"# generated-by: Tessellar migration-format=2\n" + body, "不支持的 .vqn 格式版本 2（当前支持 1）"},
      {"# generated-by: Tessellar migration-format=abc\n" + body, std::string(kMissingMarker)},
      {"# generated-by: Tessellar migration-format=1 2\n" + body, std::string(kMissingMarker)},
      {"# generated-by: Tessellar migration-format=4294967296\n" + body, std::string(kMissingMarker)},
      // Two spaces make the loose form, where an unreadable version counts as 1.
      {"# generated-by:  Tessellar migration-format=abc\n" + body, "ok"},
      {"# generated-by:  Tessellar migration-format=3\n" + body, "不支持的 .vqn 格式版本 3（当前支持 1）"},
      {"# generated-by: someone else\n" + body, std::string(kMissingMarker)},
      // The template file's marker is not ours.
      {"# generated-by: Tessellar template-format=1\n" + body, "ok"},
      {body + "\n# generated-by: Tessellar migration-format=1\n", std::string(kMissingMarker)},
      {body, std::string(kMissingMarker)},
      {"", std::string(kMissingMarker)},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_outcome(text), expected) << text;
}

TEST(VqnReader, BodyFaultsNameTheirPlaceFromTheFirstJsonLine) {
  const std::string header(kMigrationHeader);
  const std::pair<std::string, std::string> cases[] = {
      {header, ".vqn JSON 解析失败: EOF while parsing a value at line 1 column 0"},
      {header + minimal_body() + "\n# trailing comment\n",
       ".vqn JSON 解析失败: trailing characters at line 2 column 1"},
      {header + "\r\n{\r\n  \"generatedBy\": \"Tessellar\",\r\n  \"exportFormat\": 1\r\n}\r\n",
       ".vqn JSON 解析失败: missing field `kind` at line 4 column 1"},
      {header + R"({"generatedBy":"Tessellar","generatedBy":"Tessellar"})",
       ".vqn JSON 解析失败: duplicate field `generatedBy` at line 1 column 40"},
      {header + R"("bundle")",
       ".vqn JSON 解析失败: invalid type: string \"bundle\", expected struct VqnDocument at line 1 column 8"},
      {header + R"(["Tessellar",1,"device-migration","1",null,[],[]])",
       ".vqn JSON 解析失败: invalid length 7, expected struct VqnDocument with 8 elements at line 1 column 49"},
      {header + R"(["Tessellar",1,"device-migration","1",null,[["geo","y","p",1,[]]],[],[]])",
       ".vqn JSON 解析失败: invalid length 5, expected struct VqnEnvironmentEntry with 6 elements at line 1 column 64"},
      {header + R"({"generatedBy":"Tessellar","exportFormat":-1})",
       ".vqn JSON 解析失败: invalid value: integer `-1`, expected u32 at line 1 column 44"},
      {header + R"(["Tessellar",1,"device-migration","1",null,[],[],[]])", "ok"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_outcome(text), expected) << text;
}

TEST(VqnReader, TheJsonDecidesTheKindAndUnknownKeysAreDropped) {
  // The comment header claims one kind and the JSON another, to show which one wins. The unknown
  // key comes first and is nested, so the reader has to skip a whole value, and "soon" shows that
  // the export time is not checked as a number.
  auto text = fmt::format(
      "# generated-by: Tessellar migration-format=1\n# kind: device-migration\n"
      R"({{"extra":{{"deep":[1]}},"generatedBy":"Tessellar","exportFormat":1,"kind":"lab-bundle","exportedAt":"soon",)"
      R"("sourceMachineId":"m","environments":[],"templates":[],"geeTasks":[]}})");
  const auto read = parse_vqn_file(text);
  ASSERT_TRUE(read) << read.error().detail;
  EXPECT_EQ(read->kind, "lab-bundle");
  EXPECT_EQ(read->exported_at, "soon");
  EXPECT_EQ(read->source_machine_id, "m");
  EXPECT_EQ(rendered(*read).find("extra"), std::string::npos);

  // Reading applies the same kind rules as writing. The JSON goes in as a format argument, so its
  // braces need no doubling.
  const auto lab_with_task = fmt::format("# generated-by: Tessellar migration-format=1\n{}",
                                         R"({"generatedBy":"Tessellar","exportFormat":1,"kind":"lab-bundle",)"
                                         R"("exportedAt":"1","environments":[],"templates":[],"geeTasks":[)" +
                                             support::dump_compact(support::to_json(task_row())) + "]}");
  EXPECT_EQ(read_outcome(lab_with_task), "实验室同步包不得包含 geeTasks（个人任务不可公开分发）");
  EXPECT_EQ(read_outcome("# generated-by: Tessellar migration-format=1\n" + minimal_body("Device-migration")),
            "无效的 kind（期望 device-migration 或 lab-bundle，收到 Device-migration）");
}

TEST(VqnTimestamp, IsDecimalUnixSeconds) {
  // Taken before the call, so the stamp may be equal or later; a second can tick over between the
  // two.
  const auto before = std::to_string(std::time(nullptr));
  const auto stamp = utc_now_secs_string();
  EXPECT_FALSE(stamp.empty());
  // std::stoull stops quietly at the first non-digit, so the digits get a check of their own.
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_GE(std::stoull(stamp), std::stoull(before));
}

}  // namespace
}  // namespace tessellar::changing
