/*
 * Pins down the text format of exported conda templates from both sides: what parse_vqt_file
 * accepts or refuses, and the exact bytes render_vqt_text produces. Inputs are assembled from a
 * valid set of template members with one detail changed, wrapped into a document and put behind
 * the comment header. Most reader cases are tables that outcome reduces to "ok" or the error text,
 * so one string comparison covers success and failure. The Python version rule is also tested
 * directly.
 */
#include "services/dashboard/conda/templates/vqt_file.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tessellar::conda {
namespace {

// Serves both as valid reader input and as the exact header expected from the writer, so a change
// to the written header must be repeated here.
constexpr std::string_view kHeader =
    "# This file is a Tessellar Conda template (.vqt).\n"
    "# It is UTF-8 JSON with a short comment header for recognition.\n"
    "#\n"
    "# generated-by: Tessellar template-format=1\n"
    "# kind: conda-template\n"
    "#\n";

constexpr std::string_view kMissingMarker =
    "仅支持由 Tessellar 导出的模版文件（缺少 generated-by: Tessellar template-format 标识）";

// A document whose template members are `members` (JSON object members without braces).
std::string document_json(std::string_view members,
                          std::string_view top = R"("exportFormat":1,"kind":"conda-template")") {
  // `top` sits between two commas and must not bring its own at either end. The column numbers in
  // the expected parse errors depend on this compact layout: the text before `top` is 27
  // characters long, so the 1 of `"exportFormat":-1` lands on column 44.
  return fmt::format(R"({{"generatedBy":"Tessellar",{},"exportedAt":"1700000000","template":{{{}}}}})", top, members);
}

// Every member here is valid, so a case that swaps one piece fails for that piece alone.
constexpr std::string_view kMembers =
    R"("id":"custom-geo-1","name":"Geo","description":"Vector work","pythonVersion":"3.11","isCustom":true,)"
    R"("packageNames":["gdal"])";

// Repeats a whole piece of text, which the count-and-char string constructor cannot do for a
// multi-byte character such as 地.
std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string with_header(std::string_view body) { return std::string(kHeader) + std::string(body) + "\n"; }

// `replaced` must occur in kMembers exactly as spelled, quotes included: a miss makes find return
// npos, and replace then throws out_of_range. Only the first occurrence is changed.
std::string members_with(std::string_view replaced, std::string_view by) {
  std::string members(kMembers);
  members.replace(members.find(replaced), replaced.size(), by);
  return members;
}

// Every refusal that passes through here is also checked to be of kind Other, so the tables need
// to list the message alone.
std::string outcome(std::string_view text) {
  const auto read = parse_vqt_file(text);
  if (read) return "ok";
  EXPECT_EQ(read.error().kind, error::ErrorKind::Other);
  return read.error().detail;
}

TEST(VqtReader, MarkerLinesAreFoundOnlyInTheLeadingCommentBlock) {
  const auto body = document_json(kMembers);
  // Case, indentation, blank lines and other comments before the marker do not matter, and ` +1 `
  // still reads as 1. A number that cannot be read counts as a missing marker, not as an
  // unsupported version: 4294967296 is one more than an unsigned 32-bit value can hold. A marker
  // placed after the body is not found.
  const std::pair<std::string, std::string> cases[] = {
      {with_header(body), "ok"},
      {"# GENERATED-BY: TESSELLAR TEMPLATE-FORMAT=1\n" + body, "ok"},
      {"\n   \n# other comment\n   # generated-by: Tessellar template-format= +1 \n" + body, "ok"},
      {"# generated-by: Tessellar template-format=2\n" + body, "不支持的 .vqt 格式版本 2（当前支持 1）"},
      {"# generated-by: Tessellar template-format=\n" + body, std::string(kMissingMarker)},
      {"# generated-by: Tessellar template-format=x\n" + body, std::string(kMissingMarker)},
      {"# generated-by: Tessellar template-format=4294967296\n" + body, std::string(kMissingMarker)},
      // Loose forms: the prefix broken by a second space, or the format part missing.
      {"# generated-by:  Tessellar template-format=x\n" + body, "ok"},
      {"# generated-by: my Tessellar build\n" + body, "ok"},
      {"# generated-by:  Tessellar template-format=7\n" + body, "不支持的 .vqt 格式版本 7（当前支持 1）"},
      {"# generated-by: someone else\n" + body, std::string(kMissingMarker)},
      {body + "\n# generated-by: Tessellar template-format=1\n", std::string(kMissingMarker)},
      {"", std::string(kMissingMarker)},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(text), expected) << text;
}

TEST(VqtReader, TheBodyIsOneDocumentCheckedRuleByRule) {
  // One more than the 64 characters a name may have.
  const auto big = std::string(65, 'n');
  const std::pair<std::string, std::string> cases[] = {
      {std::string(kHeader), ".vqt JSON 解析失败: EOF while parsing a value at line 1 column 0"},
      {"# generated-by: Tessellar template-format=1\n{\n# note\n}",
       ".vqt JSON 解析失败: key must be a string at line 2 column 1"},
      {document_json(kMembers, R"("exportFormat":1,"exportFormat":1,"kind":"conda-template")"),
       ".vqt JSON 解析失败: duplicate field `exportFormat` at line 1 column 58"},
      {document_json(members_with(R"("isCustom":true,)", "")),
       ".vqt JSON 解析失败: missing field `isCustom` at line 1 column 214"},
      {document_json(kMembers, R"("exportFormat":-1,"kind":"conda-template")"),
       ".vqt JSON 解析失败: invalid value: integer `-1`, expected u32 at line 1 column 44"},
      {document_json(kMembers, R"("exportFormat":1.5,"kind":"conda-template")"),
       ".vqt JSON 解析失败: invalid type: floating point `1.5`, expected u32 at line 1 column 45"},
      {R"("a document")",
       R"(.vqt JSON 解析失败: invalid type: string "a document", expected struct VqtDocument at line 1 column 12)"},
      {R"({"generatedBy":"Tessellar","exportFormat":1,"kind":"conda-template","exportedAt":"1","template":7})",
       ".vqt JSON 解析失败: invalid type: integer `7`, expected struct VqtTemplateBody at line 1 column 97"},
      {document_json(kMembers, R"("exportFormat":2,"kind":"conda-template")"), "不支持的 exportFormat 2（当前支持 1）"},
      {document_json(kMembers, R"("exportFormat":1,"kind":"conda-env")"), "无效的 kind（期望 conda-template）"},
      {R"({"generatedBy":"tessellar","exportFormat":1,"kind":"conda-template","exportedAt":"1","template":{)" +
           std::string(kMembers) + "}}",
       "无效的 generatedBy（期望 Tessellar）"},
      {document_json(members_with(R"("id":"custom-geo-1")", R"("id":" ")")), ".vqt 缺少 template.id"},
      {document_json(members_with(R"("name":"Geo")", R"("name":"")")), ".vqt 缺少 template.name"},
      {document_json(members_with(R"("description":"Vector work")", R"("description":"\t")")),
       ".vqt 缺少 template.description"},
      {document_json(members_with(R"("name":"Geo")", R"("name":")" + std::string(64, 'n') + "\"")), "ok"},
      {document_json(members_with(R"("name":"Geo")", R"("name":")" + repeated("地", 64) + "\"")), "ok"},
      {document_json(members_with(R"("name":"Geo")", R"("name":")" + repeated("地", 65) + "\"")),
       "模版标题或简介超出长度限制"},
      {document_json(members_with(R"("name":"Geo")", R"("name":")" + big + "\"")), "模版标题或简介超出长度限制"},
      {document_json(members_with(R"("name":"Geo")", R"("name":"  )" + std::string(63, 'n') + "\"")),
       "模版标题或简介超出长度限制"},
      {document_json(
           members_with(R"("description":"Vector work")", R"("description":")" + std::string(501, 'd') + "\"")),
       "模版标题或简介超出长度限制"},
      {document_json(std::string(kMembers) + R"(,"names":null,"descriptions":{"en-US":"x"},"later":[1,{}])"), "ok"},
      {document_json(std::string(kMembers) + R"(,"names":{"en-US":" "})"), ".vqt names 含有空键或空值"},
      {document_json(std::string(kMembers) + R"(,"names":{" ":"x"})"), ".vqt names 含有空键或空值"},
      {document_json(std::string(kMembers) + R"(,"names":{"en-US":")" + big + "\"}"), "names[en-US] 过长"},
      {document_json(std::string(kMembers) + R"(,"descriptions":{"":"x"})"), ".vqt descriptions 含有空键或空值"},
      {document_json(std::string(kMembers) + R"(,"descriptions":{"fr":")" + std::string(501, 'd') + "\"}"),
       "descriptions[fr] 过长"},
      {document_json(members_with(R"("3.11")", R"("3.9")")), "Python 版本仅支持 3.10 / 3.11 / 3.12（收到 3.9）"},
      {document_json(members_with(R"("3.11")", R"("3..11")")), "Python 版本仅支持 3.10 / 3.11 / 3.12（收到 3..11）"},
      {document_json(members_with(R"(["gdal"])", "[]")), ".vqt 的 packageNames 不能为空"},
      {document_json(members_with(R"(["gdal"])", R"(["gdal","  "])")), ".vqt 含有空包名"},
      {document_json(members_with(R"(["gdal"])", R"([" numpy=1.26 "])")),
       "包名不合法（禁止路径或版本钉死）: numpy=1.26"},
      {document_json(members_with(R"(["gdal"])", R"(["conda-forge/gdal"])")),
       "包名不合法（禁止路径或版本钉死）: conda-forge/gdal"},
  };
  for (const auto& [body, expected] : cases) {
    // Cases that start with # bring their own header or are nothing but a header; the others get
    // the standard one.
    const auto text = body.starts_with('#') ? body : with_header(body);
    EXPECT_EQ(outcome(text), expected) << body;
  }
}

TEST(VqtReader, AnswersTheDocumentAsDecoded) {
  // The version is valid only once trimmed and cut to 3.11, which shows that checking it does not
  // rewrite the decoded value.
  const auto members =
      members_with(R"("3.11")", R"(" 3.11.9 ")") + R"(,"names":{"zh-CN":"地理","en-US":"Geo","en-US":"Geo again"})";
  auto crlf = with_header(document_json(members));
  // Turns each line end into CRLF. After the insertion the newline sits at at + 1, so the search
  // resumes at at + 2; resuming earlier would find the same newline again and never finish.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  const auto read = parse_vqt_file(crlf);
  ASSERT_TRUE(read.has_value()) << read.error().detail;
  EXPECT_EQ(read->exported_at, "1700000000");
  EXPECT_EQ(read->template_body.python_version, " 3.11.9 ");
  EXPECT_TRUE(read->template_body.is_custom);
  // A key repeated inside a locale map keeps its last value.
  EXPECT_EQ(read->template_body.names, (LocaleMap{{"en-US", "Geo again"}, {"zh-CN", "地理"}}));
  EXPECT_EQ(read->template_body.descriptions, std::nullopt);
}

TEST(VqtWriter, WritesTheHeaderAndPrettyJsonThatReadsBack) {
  // zh-CN is given before en-US on purpose, since the output must list locale keys in sorted
  // order. The quote, the line break, the tab and the control character each need escaping, while
  // 地理 must stay plain UTF-8.
  const VqtDocument document{
      .generated_by = "Tessellar",
      .export_format = 1,
      .kind = "conda-template",
      .exported_at = "1700000000",
      .template_body =
          {
              .id = "custom-geo-1",
              .name = "Geo \"Stack\"",
              .description = "Line\r\nbreak\tand 地理",
              .names = LocaleMap{{"zh-CN", "地理"}, {"en-US", "Geo"}},
              .descriptions = LocaleMap{{"en-US", "x\u0001"}},
              .python_version = "3.11",
              .is_custom = true,
              .package_names = {"gdal", "numpy"},
          },
  };
  const std::string expected = std::string(kHeader) + R"({
  "generatedBy": "Tessellar",
  "exportFormat": 1,
  "kind": "conda-template",
  "exportedAt": "1700000000",
  "template": {
    "id": "custom-geo-1",
    "name": "Geo \"Stack\"",
    "description": "Line\r\nbreak\tand 地理",
    "names": {
      "en-US": "Geo",
      "zh-CN": "地理"
    },
    "descriptions": {
      "en-US": "x\u0001"
    },
    "pythonVersion": "3.11",
    "isCustom": true,
    "packageNames": [
      "gdal",
      "numpy"
    ]
  }
}
)";
  const auto text = render_vqt_text(document);
  EXPECT_EQ(text, expected);
  // Reading the text back shows that the escapes decode to the original values, including the CR
  // LF inside the description.
  const auto read = parse_vqt_file(text);
  ASSERT_TRUE(read.has_value()) << read.error().detail;
  EXPECT_EQ(read->template_body.description, document.template_body.description);
  EXPECT_EQ(read->template_body.names, document.template_body.names);
  EXPECT_EQ(read->template_body.package_names, document.template_body.package_names);
}

TEST(VqtPythonVersion, KeepsTheFirstTwoPartsOfTheTrimmedText) {
  const std::pair<const char*, const char*> cases[] = {
      {" 3.12 ", "3.12"},
      {"3.11.4", "3.11"},
      {"3.10.0.1", "3.10"},
      {" 3.9 ", "Python 版本仅支持 3.10 / 3.11 / 3.12（收到 3.9）"},
      {"3", "Python 版本仅支持 3.10 / 3.11 / 3.12（收到 3）"},
      {"3..11", "Python 版本仅支持 3.10 / 3.11 / 3.12（收到 3..11）"},
      {"py3.11", "Python 版本仅支持 3.10 / 3.11 / 3.12（收到 py3.11）"},
  };
  for (const auto& [given, expected] : cases) {
    const auto version = normalize_python_version(given);
    EXPECT_EQ(version ? *version : version.error().detail, expected) << given;
  }
}

}  // namespace
}  // namespace tessellar::conda
