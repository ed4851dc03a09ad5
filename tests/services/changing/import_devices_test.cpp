/*
 * Feeds bundle texts and files to parse_devices_vqn and compares either the refusal or "ok" with
 * the warnings. Texts are built by serialising a sample document, or by joining a marker line to a
 * handwritten JSON body when the fault lies in the header or the JSON itself. Files are written to
 * temporary folders to exercise the checks on path, type, size and encoding. Further tests pin
 * that byte order mark and line endings do not alter the preview, and that the size cap applies to
 * the normalised text.
 */
#include "services/changing/import_devices.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "services/changing/machine_id.hpp"
#include "support/json_record.hpp"
#include "support_lib/bundle_samples.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::changing {
namespace {

namespace fs = std::filesystem;
using testing::bundle_text;
using testing::migration_document;

// The newline at the end belongs to the marker, so the JSON starts on a line of its own. The
// length of this string is also subtracted when texts of exactly the maximum size are built.
constexpr std::string_view kMarker = "# generated-by: Tessellar migration-format=1\n";

// The refusal, or "ok" followed by the warnings.
std::string preview_outcome(const ParseDevicesVqnPayload& payload) {
  const auto preview = parse_devices_vqn(payload);
  if (!preview) return preview.error().detail;
  std::string out = "ok";
  for (const auto& warning : preview->warnings) out += " | " + warning;
  return out;
}

// Leaves the path unset, so the file checks play no part in these cases.
std::string text_outcome(const std::string& text) {
  return preview_outcome({.file_path = std::nullopt, .vqn_text = text});
}

// Numbered names keep the entries distinct. Without that, a large list would be refused for
// duplicates and the limit cases would prove nothing.
VqnDocument with_environments(int count) {
  auto document = migration_document();
  for (int i = 0; i < count; ++i) document.environments.push_back(testing::environment_entry(fmt::format("env_{}", i)));
  return document;
}

VqnDocument with_templates(int count) {
  auto document = migration_document();
  for (int i = 0; i < count; ++i) document.templates.push_back(testing::template_entry(fmt::format("custom-{}", i)));
  return document;
}

VqnDocument with_tasks(int count) {
  auto document = migration_document();
  for (int i = 0; i < count; ++i) document.gee_tasks.push_back(testing::task_row("proj", fmt::format("op-{}", i)));
  return document;
}

// Doubled braces are fmt's escape for single ones. The result has no marker line, so a test can
// combine it with a different marker or use it bare.
std::string body_with(std::string_view members) {
  return fmt::format(
      R"({{"generatedBy":"Tessellar","exportFormat":1,"kind":"device-migration","exportedAt":"1700000000",)"
      R"("sourceMachineId":"m",{}}})",
      members);
}

// A fragment without outer braces, to be placed after other members in a JSON object.
constexpr std::string_view kEmptyLists = R"("environments":[],"templates":[],"geeTasks":[])";

TEST(MigrationPreview, BundleTextsAgainstTheirPreviewOrError) {
  const auto machine = machine_identifier();
  // Without an identifier the same-machine case could not be built, so the test stops here with a
  // reason.
  ASSERT_TRUE(machine) << "this machine has no identifier";
  // The spaces around the identifier show that it is trimmed before being compared with this
  // machine's own.
  auto same_machine = migration_document(fmt::format("  {} ", *machine));
  // One template keeps the empty-bundle warning out of the expected string, leaving only the one
  // about the source machine.
  same_machine.templates.push_back(testing::template_entry("custom-1"));
  auto stamped = [](std::string stamp) {
    auto document = migration_document();
    document.exported_at = std::move(stamp);
    return bundle_text(document);
  };
  auto duplicate_environment = with_environments(1);
  duplicate_environment.environments.push_back(testing::environment_entry("env_0"));
  auto duplicate_template = with_templates(2);
  // The second template was custom-1, so this makes its id equal to the first one's. Its embedded
  // content is unchanged, but a refusal returns only its own text, so no mismatch warning shows.
  duplicate_template.templates[1].template_id = "custom-0";
  auto duplicate_task = with_tasks(2);
  duplicate_task.gee_tasks[1].operation_id = "op-0";
  // The lab kind goes through this parser too, with the same outcome as a migration bundle.
  auto lab = migration_document();
  lab.kind = "lab-bundle";

  const std::pair<std::string, std::string> cases[] = {
      {bundle_text(migration_document()), "ok | 换机包不含环境、模版或 GEE 任务（空包仍可解析）"},
      {bundle_text(migration_document(std::nullopt)),
       "ok | 换机包未记录 sourceMachineId | 换机包不含环境、模版或 GEE 任务（空包仍可解析）"},
      {bundle_text(migration_document(" ")),
       "ok | 换机包未记录 sourceMachineId | 换机包不含环境、模版或 GEE 任务（空包仍可解析）"},
      {bundle_text(same_machine), "ok | 换机包来源于本机设备码；导入到本机通常无必要，请确认是否误选"},
      {bundle_text(lab), "ok | 换机包不含环境、模版或 GEE 任务（空包仍可解析）"},
      // Markers with and without a version, another version.
      {std::string("# generated-by: tessellar\n") + body_with(kEmptyLists),
       "ok | 换机包不含环境、模版或 GEE 任务（空包仍可解析）"},
      {std::string("# generated-by: Tessellar migration-format=2\n") + body_with(kEmptyLists),
       "不支持的 .vqn 格式版本 2（当前支持 1）"},
      {body_with(kEmptyLists), "仅支持由 Tessellar 导出的换机包（缺少 generated-by: Tessellar migration-format 标识）"},
      {std::string(kMarker) +
           R"({"generatedBy":"Tessellar","exportFormat":3,"kind":"device-migration","exportedAt":"1",)" +
           std::string(kEmptyLists) + "}",
       "不支持的 exportFormat 3（当前支持 1）"},
      // JSON faults with their line and column, counted from the first JSON line.
      {std::string(kMarker) + "{\n  \"generatedBy\": \"Tessellar\",\n  \"exportFormat\": 1,\n}",
       ".vqn JSON 解析失败: trailing comma at line 4 column 1"},
      {std::string(kMarker) + "{\n  \"generatedBy\": \"Tessellar\"\n}",
       ".vqn JSON 解析失败: missing field `exportFormat` at line 3 column 1"},
      {std::string(kMarker) +
           R"({"generatedBy":"tessellar","exportFormat":1,"kind":"device-migration","exportedAt":"1",)" +
           std::string(kEmptyLists) + "}",
       "无效的 generatedBy（期望 Tessellar）"},
      {std::string(kMarker) + R"({"generatedBy":"Tessellar","exportFormat":1,"kind":"migration","exportedAt":"1",)" +
           std::string(kEmptyLists) + "}",
       "无效的 kind（期望 device-migration 或 lab-bundle，收到 migration）"},
      // The time stamp's digits.
      {stamped(" "), "换机包缺少 exportedAt"},
      {stamped(" 1700000000"), "exportedAt 必须为 Unix 秒数字字符串（收到  1700000000）"},
      {stamped("1700000000.5"), "exportedAt 必须为 Unix 秒数字字符串（收到 1700000000.5）"},
      // The entry limits.
      {bundle_text(with_environments(64)), "ok"},
      {bundle_text(with_environments(65)), "换机包环境数过多（65，上限 64）"},
      {bundle_text(with_templates(128)), "ok"},
      {bundle_text(with_templates(129)), "换机包模版数过多（129，上限 128）"},
      {bundle_text(with_tasks(10'000)), "ok"},
      {bundle_text(with_tasks(10'001)), "换机包 GEE 任务数过多（10001，上限 10000）"},
      // Duplicates among the entries.
      {bundle_text(duplicate_environment), "environments 含有重复环境名 `env_0`"},
      {bundle_text(duplicate_template), "templates 含有重复 templateId `custom-0`"},
      {bundle_text(duplicate_task), "geeTasks 含有重复键 (proj, op-0)"},
      // Text faults.
      {"\xEF\xBB\xBF \r\n ", ".vqn 内容为空"},
      {std::string(kMarker) + body_with(kEmptyLists) + std::string(1, '\0'), ".vqn 含有非法空字符"},
  };
  // The largest texts hold over ten thousand tasks, so a failure prints just the first 400 bytes.
  for (const auto& [text, expected] : cases) EXPECT_EQ(text_outcome(text), expected) << text.substr(0, 400);
}

TEST(MigrationPreview, ByteOrderMarkAndCrlfPreviewLikeThePlainText) {
  // Two environments, one template and one task let the count checks at the end tell the
  // environment count from the other two.
  auto document = with_environments(2);
  document.templates.push_back(testing::template_entry("custom-1"));
  document.gee_tasks.push_back(testing::task_row("proj", "op-1"));
  const auto plain = bundle_text(document);
  // The mark adds three bytes and each line break one more, so this text is longer than the plain
  // one although it must preview the same.
  const auto marked = "\xEF\xBB\xBF" + testing::with_crlf(plain);
  const auto folder = testing::make_temp_dir("bom");
  testing::write_file(folder / "plain.vqn", plain);
  testing::write_file(folder / "marked.vqn", marked);

  const auto from_plain = parse_devices_vqn({.file_path = (folder / "plain.vqn").string(), .vqn_text = std::nullopt});
  ASSERT_TRUE(from_plain) << from_plain.error().detail;
  const auto from_marked = parse_devices_vqn({.file_path = (folder / "marked.vqn").string(), .vqn_text = std::nullopt});
  ASSERT_TRUE(from_marked) << from_marked.error().detail;
  const auto as_text = parse_devices_vqn({.file_path = std::nullopt, .vqn_text = marked});
  ASSERT_TRUE(as_text) << as_text.error().detail;

  // Source sizes differ between the three inputs by design, so the size is zeroed before
  // comparing. The result is taken by value, which leaves the originals intact for the size checks
  // below.
  auto without_size = [](ParseDevicesVqnResult result) {
    result.source_bytes = 0;
    return support::dump_compact(support::to_json(result));
  };
  EXPECT_EQ(without_size(*from_marked), without_size(*from_plain));
  EXPECT_EQ(without_size(*as_text), without_size(*from_plain));
  // A file counts its raw bytes; a text its normalised length.
  EXPECT_EQ(from_marked->source_bytes, marked.size());
  EXPECT_EQ(from_plain->source_bytes, plain.size());
  EXPECT_EQ(as_text->source_bytes, plain.size());
  EXPECT_EQ(from_plain->environment_count, 2u);
  EXPECT_EQ(from_plain->template_count, 1u);
  EXPECT_EQ(from_plain->gee_task_count, 1u);
  EXPECT_TRUE(from_plain->ready_to_import);
}

TEST(MigrationPreview, FilesAreCheckedBeforeTheyAreRead) {
  const auto folder = testing::make_temp_dir("files");
  const auto bundle = bundle_text(migration_document());
  const auto valid = folder / "ok.vqn";
  testing::write_file(valid, bundle);
  testing::write_file(folder / "upper.VQN", bundle);
  // This file and the next two hold the same valid bundle as ok.vqn, so only the name can cause
  // their refusal.
  testing::write_file(folder / "lab.vqs", bundle);
  testing::write_file(folder / "bundle.json", bundle);
  testing::write_file(folder / "bundle", bundle);
  testing::write_file(folder / "empty.vqn", "");
  testing::write_file(folder / "nul.vqn", bundle + std::string(1, '\0'));
  // The byte E9 opens a three-byte UTF-8 sequence, and nothing follows it, so the text is not
  // valid UTF-8.
  testing::write_file(folder / "latin.vqn", std::string(kMarker) + "\xE9");
  fs::create_directories(folder / "folder.vqn");
  // The link has the right extension and points at a valid bundle, so the refusal must come from
  // its being a link.
  fs::create_symlink(valid, folder / "link.vqn");
  // Exactly at the cap is read (and then judged by its content); one byte more is not.
  testing::write_file(folder / "cap.vqn", std::string(kMarker) + std::string(kMaxBundleBytes - kMarker.size(), ' '));
  testing::write_file(folder / "over.vqn", std::string(kMaxBundleBytes + 1, ' '));

  const auto in = [&](const char* name) { return (folder / name).string(); };
  const std::pair<std::string, std::string> cases[] = {
      {in("ok.vqn"), "ok | 换机包不含环境、模版或 GEE 任务（空包仍可解析）"},
      {in("upper.VQN"), "ok | 换机包不含环境、模版或 GEE 任务（空包仍可解析）"},
      {"relative/ok.vqn", "filePath 必须是绝对路径"},
      {in("missing.vqn"), fmt::format("无法读取 .vqn 元数据 {}: No such file or directory", in("missing.vqn"))},
      {in("folder.vqn"), fmt::format("filePath 指向目录而非文件: {}", in("folder.vqn"))},
      {in("link.vqn"), "拒绝通过符号链接读取换机包（安全策略）"},
      {in("lab.vqs"), fmt::format("仅支持 .vqn 换机包（收到 {}）", in("lab.vqs"))},
      {in("bundle.json"), fmt::format("仅支持 .vqn 换机包（收到 {}）", in("bundle.json"))},
      {in("bundle"), fmt::format("仅支持 .vqn 换机包（收到 {}）", in("bundle"))},
      {in("empty.vqn"), ".vqn 文件为空"},
      {in("nul.vqn"), ".vqn 含有非法空字节，不是有效文本"},
      {in("latin.vqn"), ".vqn 必须为 UTF-8 编码（跨平台统一）"},
      {in("cap.vqn"), ".vqn JSON 解析失败: EOF while parsing a value at line 1 column 0"},
      {in("over.vqn"), ".vqn 文件过大（33554433 字节，上限 33554432）"},
  };
  for (const auto& [path, expected] : cases) {
    // The added blanks must be trimmed before the path is checked, and the messages quote it
    // without them.
    EXPECT_EQ(preview_outcome({.file_path = "  " + path + " ", .vqn_text = std::nullopt}), expected) << path;
  }
  // The text wins whenever it is not blank, whatever the path; a blank text falls back to it.
  EXPECT_EQ(preview_outcome({.file_path = "relative.vqn", .vqn_text = bundle}),
            "ok | 换机包不含环境、模版或 GEE 任务（空包仍可解析）");
  EXPECT_EQ(preview_outcome({.file_path = valid.string(), .vqn_text = "   "}),
            "ok | 换机包不含环境、模版或 GEE 任务（空包仍可解析）");
  // A blank path counts as no path, so this gives the same refusal as leaving both fields unset.
  EXPECT_EQ(preview_outcome({.file_path = " ", .vqn_text = std::nullopt}), "请提供 vqnText 或 filePath");
  EXPECT_EQ(preview_outcome({.file_path = std::nullopt, .vqn_text = std::nullopt}), "请提供 vqnText 或 filePath");
}

TEST(MigrationPreview, AnOversizedTextIsRefusedAfterNormalising) {
  // The filler brings marker and newlines to exactly the cap. With the mark in front the raw text
  // is three bytes over, yet it reaches the JSON parser, so the size is taken after the mark is
  // removed. One further character is then refused for size.
  const auto at_cap = std::string(kMarker) + std::string(kMaxBundleBytes - kMarker.size(), '\n');
  EXPECT_EQ(text_outcome("\xEF\xBB\xBF" + at_cap), ".vqn JSON 解析失败: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(text_outcome(at_cap + "x"), ".vqn 内容过大（33554433 字节，上限 33554432）");
}

}  // namespace
}  // namespace tessellar::changing
