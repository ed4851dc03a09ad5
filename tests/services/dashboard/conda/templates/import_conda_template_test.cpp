/*
 * Checks the way from a .vqt text or file to a stored template. Preview reads the source, parses
 * it, applies the import rules and reports warnings without touching a database; import applies
 * these rules too and then stores the result under a new id. Most cases start from one valid
 * document, change a single part and render it to text, so the real writer and reader take part.
 * The expected messages also fix which check comes first when an input breaks several.
 */
#include "services/dashboard/conda/templates/import_conda_template.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "db/conda/conda_template.hpp"
#include "db/db_state.hpp"
#include "services/dashboard/conda/templates/vqt_file.hpp"
#include "support/time.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

// Several values are padded with spaces so that trimming has something to do. The Python version
// has a patch number that must be cut to 3.11, de-DE is not a supported locale, and the
// descriptions map is absent so that it has to be built.
VqtDocument sample_document() {
  return VqtDocument{
      .generated_by = "Tessellar",
      .export_format = 1,
      .kind = "conda-template",
      .exported_at = " 1700000000 ",
      .template_body =
          {
              .id = " custom-geo_stack-1 ",
              .name = " Geo stack ",
              .description = " Vector work ",
              .names = LocaleMap{{"en-US", " Geo stack EN "}, {"zh-CN", "地理"}, {"de-DE", "Geo DE"}},
              .descriptions = std::nullopt,
              .python_version = "3.11.8",
              .is_custom = true,
              .package_names = {"gdal"},
          },
  };
}

using Change = std::function<void(VqtTemplateBody&)>;

// Applies the change to the template body and renders the result. The test for an empty function
// is needed because calling one throws std::bad_function_call. Tests that alter the outer fields,
// such as exported_at, build the document themselves.
std::string sample_text(const Change& change = {}) {
  auto document = sample_document();
  if (change) change(document.template_body);
  return render_vqt_text(document);
}

// std::string's fill constructor repeats a single char, but a Chinese character takes three bytes
// in UTF-8, so the piece is appended as a whole.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Reduces a preview to "ok" or its error text, so accepted and refused inputs fit in one table.
std::string outcome(const ParseVqtPayload& payload) {
  const auto preview = parse_conda_template_vqt(payload);
  if (preview) return "ok";
  return preview.error().detail;
}

ParseVqtPayload text_payload(std::string text) {
  ParseVqtPayload payload;
  payload.vqt_text = std::move(text);
  return payload;
}

ParseVqtPayload file_payload(const fs::path& path) {
  ParseVqtPayload payload;
  payload.file_path = path.string();
  return payload;
}

// File checks and text checks are separate paths with partly different messages. A zero byte, for
// instance, is reported in different words for a file and for a text. The size limit holds for
// files only.
TEST(VqtPreview, TheTextComesFromTheTextOrAnAbsoluteVqtFileWithinItsLimits) {
  const auto folder = testing::make_temp_dir("vqt");
  const auto valid = sample_text();
  const auto write = [&](const char* name, std::string_view bytes) {
    testing::write_file(folder / name, bytes);
    return folder / name;
  };
  // Trailing white space after the document pads a valid file to the size wanted.
  const auto exactly_at_limit = write("limit.vqt", valid + std::string(kVqtFileByteLimit - valid.size(), ' '));
  // One byte above the limit: the message must report 524289 against 524288.
  const auto over_limit = write("over.vqt", valid + std::string(kVqtFileByteLimit + 1 - valid.size(), ' '));
  // A byte order mark and Windows line ends must not change what is read; the end of this test
  // compares the result with that of the plain text.
  std::string bom_crlf = "\xEF\xBB\xBF";
  for (const char c : valid) bom_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Puts a zero byte after each byte, as UTF-16 does for ASCII. The leading FF FE is not valid
  // UTF-8 either, so the expected message shows that zero bytes are looked for before the encoding
  // is checked.
  std::string utf16 = "\xFF\xFE";
  for (const char c : valid) utf16 += std::string{c, '\0'};
  std::string with_zero = valid;
  with_zero.insert(10, 1, '\0');
  fs::create_directories(folder / "folder.vqt");
  // Opening a pipe for reading waits for a writer, and /dev/zero has no end, so these must be
  // ruled out by file type before they are read. A hang here would mean that the check comes too
  // late. The symbolic link is followed: it has the right extension but leads to a device.
  ASSERT_EQ(::mkfifo((folder / "pipe.vqt").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder / "device.vqt");

  // A blank text counts as no text, which gives the message asking for a source. A byte order mark
  // followed by blanks is not blank at that first check; the mark is removed later and the content
  // is then reported as empty.
  const std::pair<ParseVqtPayload, std::string> cases[] = {
      {file_payload(exactly_at_limit), "ok"},
      {file_payload(over_limit), ".vqt 文件过大（524289 字节，上限 524288）"},
      {file_payload(write("bom.vqt", bom_crlf)), "ok"},
      {file_payload(write("Capitals.VQT", valid)), "ok"},
      {file_payload(write("utf16.vqt", utf16)), ".vqt 含有非法空字节，不是有效文本"},
      {file_payload(write("zero.vqt", with_zero)), ".vqt 含有非法空字节，不是有效文本"},
      {file_payload(write("latin1.vqt", valid + "\xE9")), ".vqt 必须为 UTF-8 编码（跨平台统一）"},
      {file_payload(write("empty.vqt", "")), ".vqt 文件为空"},
      {file_payload(write("blank.vqt", " \n\t")), ".vqt 内容为空"},
      {file_payload(write("template.json", valid)),
       "仅支持 .vqt 模版文件（收到 " + (folder / "template.json").string() + "）"},
      {file_payload(folder / "missing.vqt"), ".vqt 文件不存在: " + (folder / "missing.vqt").string()},
      {file_payload(folder / "folder.vqt"), ".vqt 文件不存在: " + (folder / "folder.vqt").string()},
      {file_payload(folder / "pipe.vqt"), ".vqt 文件不存在: " + (folder / "pipe.vqt").string()},
      {file_payload(folder / "device.vqt"), ".vqt 文件不存在: " + (folder / "device.vqt").string()},
      {file_payload("relative/geo.vqt"), "filePath 必须是绝对路径"},
      {text_payload(valid + std::string(kVqtFileByteLimit, ' ')), "ok"},  // no limit on text
      {text_payload("\xEF\xBB\xBF \n"), ".vqt 内容为空"},
      {text_payload(valid + std::string(1, '\0')), ".vqt 含有非法空字符"},
      {text_payload(" "), "请提供 vqtText 或 filePath"},
      {ParseVqtPayload{}, "请提供 vqtText 或 filePath"},
  };
  for (const auto& [payload, expected] : cases) {
    // The payload names the failing case. It is cut to 80 bytes because one of the texts is longer
    // than half a megabyte.
    EXPECT_EQ(outcome(payload), expected) << payload.file_path.value_or(payload.vqt_text.value_or("")).substr(0, 80);
  }

  // A text that is not blank wins over a missing file; a blank one falls back to the file.
  auto both = text_payload(valid);
  both.file_path = (folder / "missing.vqt").string();
  EXPECT_EQ(outcome(both), "ok");
  auto blank_text = file_payload(exactly_at_limit);
  blank_text.vqt_text = "  ";
  EXPECT_EQ(outcome(blank_text), "ok");

  const auto plain = parse_conda_template_vqt(text_payload(valid)).value();
  const auto from_bom = parse_conda_template_vqt(file_payload(folder / "bom.vqt")).value();
  // Equal names and export time show that the mark and the line ends left no trace in the values.
  EXPECT_EQ(from_bom.names, plain.names);
  EXPECT_EQ(from_bom.exported_at, plain.exported_at);
}

TEST(VqtPreview, TheImportsOwnRulesApplyAfterTheReader) {
  // The value is captured by copy because the returned function runs after this call has ended.
  const auto id = [](std::string value) { return [value](VqtTemplateBody& body) { body.id = value; }; };
  const auto packages = [](std::vector<std::string> names) {
    return [names](VqtTemplateBody& body) { body.package_names = names; };
  };
  std::vector<std::string> many(128);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = "pkg" + std::to_string(i);
  auto too_many = many;
  // The 129th name is itself invalid, yet the count is what gets reported, so the number of
  // packages is checked before the names.
  too_many.push_back("gdal..x");
  const std::string long_name(65, 'a');

  // An id may have 80 characters. Slashes, double dots and control characters are caught before
  // the ASCII rule, so "a..b" gets the path message, whereas the single dot in "custom.geo" gets
  // the character message.
  const std::pair<Change, std::string> cases[] = {
      {id(std::string(80, 'i')), "ok"},
      {id(std::string(81, 'i')), "template.id 过长"},
      {id("custom.geo"), "template.id 仅允许 ASCII 字母数字、连字符与下划线"},
      {id("custom-地理"), "template.id 仅允许 ASCII 字母数字、连字符与下划线"},
      {id("a/b"), "template.id 含有非法字符或路径片段"},
      {id("a\\b"), "template.id 含有非法字符或路径片段"},
      {id("a..b"), "template.id 含有非法字符或路径片段"},
      {id("a\u0085b"), "template.id 含有非法字符或路径片段"},
      {[](VqtTemplateBody& body) {
         // The key is trimmed before it is quoted, so the message says names[en-US] without the
         // spaces.
         body.names = LocaleMap{{" en-US ", "Geo\u0007"}};
       },
       ".vqt names[en-US] 含有控制字符"},
      {[](VqtTemplateBody& body) {
         body.descriptions = LocaleMap{{"fr", "x\u009f"}};
       },
       ".vqt descriptions[fr] 含有控制字符"},
      {[](VqtTemplateBody& body) { body.python_version = "3.11.\u0007"; }, "Python 版本无效"},
      {packages(many), "ok"},
      {packages(too_many), "包数量过多（129，上限 128）"},
      {packages({"gdal", "nu\u0007mpy"}), "包名含有控制字符: nu\u0007mpy"},
      {packages({"conda-forge::gdal"}), "包名不合法（禁止路径 / 版本钉 / 通道前缀）: conda-forge::gdal"},
      {packages({"gdal@3.8"}), "包名不合法（禁止路径 / 版本钉 / 通道前缀）: gdal@3.8"},
      {packages({" my pkg "}), "包名不合法（禁止路径 / 版本钉 / 通道前缀）: my pkg"},
      {packages({"my\tpkg"}), "包名不合法（禁止路径 / 版本钉 / 通道前缀）: my\tpkg"},
      {packages({"numpy==1.26"}), "包名不合法（禁止路径或版本钉死）: numpy==1.26"},
      {packages({"-x"}), "包名不合法: -x"},
      {packages({".x"}), "包名不合法: .x"},
      {packages({long_name}), "包名过长: " + long_name},
      {packages({"a..b"}), "包名非法（仅允许字母数字与 ._-）: a..b"},
      {packages({"_x"}), "包名非法（仅允许字母数字与 ._-）: _x"},
      {packages({"a+b"}), "包名非法（仅允许字母数字与 ._-）: a+b"},
      {[](VqtTemplateBody& body) {
         body.names = LocaleMap{{"en-US", "Ge\u0085o"}};
       },
       ".vqt names[en-US] 含有控制字符"},
      {[](VqtTemplateBody& body) {
         // The map has to go, because its entry would otherwise supply the name and the plain one
         // would not be picked.
         body.names.reset();
         body.name = "Geo\u0001stack";
       },
       "模版名称含有控制字符"},
      {[](VqtTemplateBody& body) { body.description = "Vector\u007fwork"; }, "模版简介含有控制字符"},
      {[](VqtTemplateBody& body) { body.description = "Vector\twork"; }, "ok"},
  };
  for (const auto& [change, expected] : cases) {
    EXPECT_EQ(outcome(text_payload(sample_text(change))), expected) << expected;
  }
}

// The time is not read as a number. A row of 64 ones is far beyond a 64-bit integer and still
// passes; the 65th character is what makes it invalid. Blank text counts as missing.
TEST(VqtPreview, TheExportTimeIsCheckedAsText) {
  const std::pair<const char*, std::string> cases[] = {
      {" \t", ".vqt 缺少 exportedAt"},
      {"1700\u0007", ".vqt 的 exportedAt 非法"},
      {"", ".vqt 缺少 exportedAt"},
  };
  for (const auto& [exported_at, expected] : cases) {
    auto document = sample_document();
    document.exported_at = exported_at;
    EXPECT_EQ(outcome(text_payload(render_vqt_text(document))), expected) << exported_at;
  }
  auto document = sample_document();
  document.exported_at = std::string(65, '1');
  EXPECT_EQ(outcome(text_payload(render_vqt_text(document))), ".vqt 的 exportedAt 非法");
  document.exported_at = std::string(64, '1');
  EXPECT_EQ(outcome(text_payload(render_vqt_text(document))), "ok");
}

// Follows one document through the whole cleaning. The names come from the map in the requested
// language, while the original_ fields keep the trimmed plain texts. With no descriptions map, the
// plain description is filed under that language.
TEST(VqtPreview, ThePreviewNamesPackagesAndWarnsInTheRequestsLanguage) {
  auto payload = text_payload(sample_text([](VqtTemplateBody& body) {
    body.package_names = {"GDAL", " gdal ", "Gdal", "MyPkg", "rasterio"};
  }));
  payload.language = "en-US";
  const auto preview = parse_conda_template_vqt(payload);
  ASSERT_TRUE(preview.has_value()) << preview.error().detail;
  EXPECT_EQ(preview->source_template_id, "custom-geo_stack-1");
  EXPECT_TRUE(preview->source_is_custom);
  EXPECT_EQ(preview->name, "Geo stack EN");
  EXPECT_EQ(preview->original_name, "Geo stack");
  EXPECT_EQ(preview->description, "Vector work");
  EXPECT_EQ(preview->original_description, "Vector work");
  EXPECT_EQ(preview->names, (LocaleMap{{"de-DE", "Geo DE"}, {"en-US", "Geo stack EN"}, {"zh-CN", "地理"}}));
  EXPECT_EQ(preview->descriptions, (LocaleMap{{"en-US", "Vector work"}}));
  EXPECT_EQ(preview->python_version, "3.11");
  EXPECT_EQ(preview->package_names, (std::vector<std::string>{"gdal", "mypkg", "rasterio"}));
  // Three spellings of gdal leave one package and two warnings, one per dropped copy, so equal
  // warnings are not merged. A package outside the catalogue is kept and just warned about.
  EXPECT_EQ(preview->warnings, (std::vector<std::string>{
                                   "重复包已去重: gdal",
                                   "重复包已去重: gdal",
                                   "未在精选目录中: mypkg（将按 conda-forge 包名保留）",
                               }));
  ASSERT_EQ(preview->packages.size(), 3u);
  EXPECT_EQ(preview->packages[1].description, "No description yet");
  EXPECT_EQ(preview->package_count, 3u);
  // 120 MB for gdal and 60 MB for rasterio; mypkg is not in the catalogue and adds 0.
  EXPECT_EQ(preview->total_size_mb, 180.0);
  EXPECT_EQ(preview->generated_by, "Tessellar");
  EXPECT_EQ(preview->kind, "conda-template");
  EXPECT_EQ(preview->export_format, 1u);
  EXPECT_EQ(preview->exported_at, "1700000000");
  EXPECT_TRUE(preview->ready_to_import);
}

// The pick is stricter than in the template listing: a file with just de-DE gives its plain name
// for zh-HK, where pick_i18n_map would show the German one. A name that is not blank and passes
// the checks replaces the pick.
TEST(VqtPreview, NameAndDescriptionComeFromOverridesOrTheLocalePick) {
  struct Case {
    const char* language;
    std::optional<LocaleMap> names;
    std::optional<std::string> name_override;
    std::string expected;
  };
  const LocaleMap french{{"fr-FR", "Géo"}};
  const Case cases[] = {
      {"en-US", LocaleMap{{"en-US", "Geo EN"}, {"zh-CN", "地理"}}, std::nullopt, "Geo EN"},
      {"es-ES", french, std::nullopt, "Geo stack"},  // only the listed locales are tried
      {"fr-FR", french, std::nullopt, "Géo"},
      {"zh-HK", LocaleMap{{"de-DE", "Geo DE"}}, std::nullopt, "Geo stack"},
      {"fr-FR", french, "  ", "Géo"},  // a blank override counts as none
      {"fr-FR", french, std::string(64, 'o'), std::string(64, 'o')},
      {"fr-FR", french, std::string(65, 'o'), "模版名称无效（1–64 个字符）"},
      {"fr-FR", french, "Bad\u0007", "模版名称含有控制字符"},
  };
  for (const auto& c : cases) {
    auto payload = text_payload(sample_text([&](VqtTemplateBody& body) { body.names = c.names; }));
    payload.language = c.language;
    payload.name_override = c.name_override;
    const auto preview = parse_conda_template_vqt(payload);
    EXPECT_EQ(preview ? preview->name : preview.error().detail, c.expected) << c.language;
    // The leading space marks the case with the blank override, which counts as none and has
    // nothing to prove here. The other accepted override uses the French map, so the fr-FR entry
    // exists.
    if (preview && c.name_override && !c.name_override->starts_with(' ')) {
      // The override is the name while the map keeps the file's entry for the language.
      EXPECT_EQ(preview->names->at("fr-FR"), "Géo");
    }
  }

  auto description = text_payload(sample_text());
  // One character above the limit for descriptions, which is 500 for an import and 50 when a
  // template is created by hand.
  description.description_override = std::string(501, 'd');
  EXPECT_EQ(outcome(description), "简介无效（1–500 个字符）");
  description.description_override = " Better text ";
  EXPECT_EQ(parse_conda_template_vqt(description).value().description, "Better text");
}

// The id in the sample is padded with spaces, so the comparison with the name works on the trimmed
// id. The match is a hint and does not block the import.
TEST(VqtPreview, ANameLikeTheSourceIdIsWarnedAboutAndAnOverrideMakesABadNameImportable) {
  auto same = text_payload(sample_text([](VqtTemplateBody& body) {
    body.names.reset();
    body.name = "custom-geo_stack-1";
  }));
  const auto preview = parse_conda_template_vqt(same);
  ASSERT_TRUE(preview.has_value()) << preview.error().detail;
  EXPECT_EQ(preview->warnings,
            std::vector<std::string>{"导入名称与源 id「custom-geo_stack-1」相同，建议用 nameOverride 改为可读名称"});
  EXPECT_TRUE(preview->ready_to_import);

  auto control = text_payload(sample_text([](VqtTemplateBody& body) {
    body.names.reset();
    body.name = "Geo\u0001";
  }));
  EXPECT_EQ(outcome(control), "模版名称含有控制字符");
  // The override is used in place of the file's name before the control character check, so the
  // bad name no longer matters.
  control.name_override = "Geo";
  EXPECT_EQ(outcome(control), "ok");
}

// Imports into a real database file of the test's HOME.
class VqtImport : public ::testing::Test {
 protected:
  error::Result<ImportVqtResult> import(const ImportVqtPayload& payload) {
    return state_.with_conn([&](db::Connection& conn) { return import_conda_template(conn, payload); });
  }
  // Reads the rows through the storage layer, to compare them with what the import reported.
  std::vector<StoredCustomTemplate> stored() {
    return state_.with_conn([](db::Connection& conn) { return db::conda::list_active(conn); }).value();
  }
  db::DbState state_ = db::DbState::open_at(testing::make_temp_dir("db") / "tessellar.db").value();
};

// The slug is built from the name picked for the language, "Geo stack EN", and not from the id in
// the file, so the source id can be imported again without a clash.
TEST_F(VqtImport, StoresTheCleanedTemplateUnderANewIdEachTime) {
  testing::CapturedLog log;
  ImportVqtPayload payload;
  payload.vqt_text = sample_text([](VqtTemplateBody& body) { body.package_names = {"GDAL", "gdal", "MyPkg"}; });
  payload.language = "en";
  const auto first = import(payload);
  ASSERT_TRUE(first.has_value()) << first.error().detail;
  EXPECT_TRUE(first->template_summary.id.starts_with("custom-geo_stack_en-")) << first->template_summary.id;
  EXPECT_EQ(first->template_summary.name, "Geo stack EN");
  EXPECT_TRUE(first->template_summary.is_custom);
  EXPECT_EQ(first->source_template_id, "custom-geo_stack-1");
  // One for the second spelling of gdal and one for mypkg, which is not in the catalogue.
  EXPECT_EQ(first->warnings.size(), 2u);

  // Ids carry the creation millisecond.
  for (const auto started = support::unix_millis_now(); support::unix_millis_now() == started;) {
  }
  // The same name gives the same slug, so the time is what keeps the two ids apart; without the
  // wait above, both imports could fall into one millisecond.
  const auto second = import(payload);
  ASSERT_TRUE(second.has_value()) << second.error().detail;
  const auto rows = stored();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].id, rows[1].id);
  EXPECT_EQ(rows[1].name, "Geo stack EN");
  EXPECT_EQ(rows[1].package_names, (std::vector<std::string>{"gdal", "mypkg"}));
  EXPECT_EQ(rows[1].names, (LocaleMap{{"de-DE", "Geo DE"}, {"en-US", "Geo stack EN"}, {"zh-CN", "地理"}}));
  EXPECT_EQ(rows[1].descriptions, (LocaleMap{{"en-US", "Vector work"}}));
  // The message contains the new id, so the count is 1 although both imports write a line.
  EXPECT_EQ(log.count(logs::Level::Info, "import_conda_template",
                      "已导入模版 source_id=custom-geo_stack-1 new_id=" + rows[0].id + " name=Geo stack EN packages=2"),
            1);
}

// The override has 65 characters and is refused although the file's own name would pass: a bad
// override is an error and does not fall back to the file.
TEST_F(VqtImport, ARefusedFileStoresNothing) {
  ImportVqtPayload payload;
  payload.vqt_text = sample_text([](VqtTemplateBody& body) { body.names = LocaleMap{{"zh-CN", repeated("名", 64)}}; });
  payload.name_override = repeated("名", 65);
  const auto refused = import(payload);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().detail, "模版名称无效（1–64 个字符）");
  EXPECT_TRUE(stored().empty());
  payload.name_override.reset();
  // The same payload without the override is accepted. The name has 64 characters but 192 bytes,
  // so the limit counts characters.
  EXPECT_TRUE(import(payload).has_value());
  EXPECT_EQ(stored().at(0).name, repeated("名", 64));
}

}  // namespace
}  // namespace tessellar::conda
