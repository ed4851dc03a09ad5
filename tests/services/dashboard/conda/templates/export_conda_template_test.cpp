/*
 * Checks how a stored or preset template becomes a .vqt file: it is looked up and validated,
 * turned into text, written if a place was asked for, and then shown in the file manager. Rows are
 * put straight into the database so that texts the service would refuse can be exported too. The
 * exported text is read back with the real parser, and the headless shell records the reveal
 * requests. The database is new for each test, but HOME is shared, so the fixture clears Downloads
 * first; otherwise numbered names would depend on earlier tests.
 */
#include "services/dashboard/conda/templates/export_conda_template.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "db/conda/conda_template.hpp"
#include "db/db_state.hpp"
#include "services/dashboard/conda/templates/vqt_file.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using shell::headless::OpenerAction;

// Runs of other characters become one underscore, with none at either end, while hyphens are kept
// even in a row. The numero sign is a symbol and disappears between its spaces, but the fraction
// counts as a number and stays. A name with nothing usable becomes "template". The stem is cut at
// 40 characters, not bytes: the last name has 42 Chinese characters and loses two.
TEST(VqtFileName, TheStemKeepsUnicodeLettersNumbersAndHyphens) {
  const std::pair<std::string, std::string> cases[] = {
      {" My Stack! ", "My_Stack.vqt"},
      {"!!! ???", "template.vqt"},
      {"地理 空间", "地理_空间.vqt"},
      {"Ünïcode № ½", "Ünïcode_½.vqt"},
      {"a--b__c", "a--b_c.vqt"},
      {std::string(60, 'x'), std::string(40, 'x') + ".vqt"},
      {"地理空间数据分析地理空间数据分析地理空间数据分析地理空间数据分析地理空间数据分析地理",
       "地理空间数据分析地理空间数据分析地理空间数据分析地理空间数据分析地理空间数据分析.vqt"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(suggested_vqt_filename(name), expected) << name;
}

// Keys and texts are trimmed. The blank text, the text with a control character and the blank key
// are each left out without an error, which leaves one entry. When nothing is left, the fallback
// text is filed under three locales, so an exported map has at least one name.
TEST(VqtLocaleMaps, TheExportedMapsAreTrimmedAndNeverEmpty) {
  EXPECT_EQ(normalize_i18n_map(LocaleMap{{" en-US ", " Geo "}, {"fr-FR", " "}, {"de", "x\u0001"}, {" ", "y"}}, "F"),
            (LocaleMap{{"en-US", "Geo"}}));
  const LocaleMap fallback{{"en-US", "F"}, {"zh-CN", "F"}, {"zh-HK", "F"}};
  EXPECT_EQ(normalize_i18n_map(LocaleMap{{"en-US", "  "}}, "F"), fallback);
  EXPECT_EQ(normalize_i18n_map(std::nullopt, "F"), fallback);
}

// Exports from a real database file; reveals go to a headless shell's opener.
class TemplateExport : public ::testing::Test {
 protected:
  // Tests of one process share its HOME.
  TemplateExport() { fs::remove_all(testing::test_home() / "Downloads"); }

  void store(StoredCustomTemplate row) {
    ASSERT_TRUE(state_.with_conn([&](db::Connection& conn) { return db::conda::insert_custom(conn, row, 1, 0.0); }));
  }
  // Runs with the opener of this fixture's shell, so requests from several exports in one test
  // collect in the same list.
  error::Result<ExportCondaTemplateResult> run(ExportCondaTemplatePayload payload) {
    return state_.with_conn(
        [&](db::Connection& conn) { return export_conda_template(conn, payload, shell_.opener()); });
  }
  // A success gives a marker text and not a failure, so the same helper can also state that an
  // export must work.
  std::string refusal(ExportCondaTemplatePayload payload) {
    const auto result = run(std::move(payload));
    return result ? "(exported)" : result.error().detail;
  }
  // Returns the paths in call order and checks on the way that the opener was asked to reveal a
  // file and nothing else.
  std::vector<fs::path> revealed() const {
    std::vector<fs::path> paths;
    for (const auto& call : shell_.opener_calls()) {
      EXPECT_EQ(call.action, OpenerAction::RevealItem);
      paths.push_back(call.path);
    }
    return paths;
  }

  db::DbState state_ = db::DbState::open_at(testing::make_temp_dir("db") / "tessellar.db").value();
  shell::headless::HeadlessShell shell_;
};

// Leaves both locale maps out, so the exported maps have to come from the plain name and
// description.
StoredCustomTemplate custom(std::string id, std::string name, std::vector<std::string> packages = {"gdal"}) {
  return {std::move(id), std::move(name), "Vector work", "3.12", std::move(packages), std::nullopt, std::nullopt};
}

// With saving to Downloads on and no path given, a taken name is not overwritten: the second
// export goes to My_Stack-2.vqt. The cleaned name is used for the file alone; template_name keeps
// the exclamation mark.
TEST_F(TemplateExport, DownloadsGetsTheSuggestedNameThenNumberedCopiesAndEachIsRevealed) {
  testing::CapturedLog log;
  store(custom("custom-my_stack-1", "My Stack!"));
  const ExportCondaTemplatePayload payload{"custom-my_stack-1", "en-US", std::nullopt, true};
  const auto downloads = testing::test_home() / "Downloads";

  const auto first = run(payload);
  ASSERT_TRUE(first.has_value()) << first.error().detail;
  EXPECT_EQ(first->output_path, (downloads / "My_Stack.vqt").string());
  EXPECT_EQ(first->suggested_filename, "My_Stack.vqt");
  EXPECT_EQ(first->template_name, "My Stack!");
  EXPECT_EQ(first->python_version, "3.12");
  EXPECT_EQ(first->package_count, 1u);
  // The returned content and the bytes on disk must be the same, since a caller may use either.
  EXPECT_EQ(testing::read_file(downloads / "My_Stack.vqt"), first->content);

  const auto second = run(payload);
  ASSERT_TRUE(second.has_value()) << second.error().detail;
  EXPECT_EQ(second->output_path, (downloads / "My_Stack-2.vqt").string());
  EXPECT_EQ(revealed(), (std::vector<fs::path>{downloads / "My_Stack.vqt", downloads / "My_Stack-2.vqt"}));
  // The message contains the path of the second file, so the count is 1 even though two exports
  // were logged.
  EXPECT_EQ(log.count(logs::Level::Info, "export_conda_template",
                      "已导出模版 id=custom-my_stack-1 name=My Stack! packages=1 out=Some(\"" +
                          (downloads / "My_Stack-2.vqt").string() + "\")"),
            1);
}

// A blank output path counts as none, and an absent save flag means the same as false. The result
// then carries just the text.
TEST_F(TemplateExport, WithoutPathOrDownloadsNothingIsWrittenAndTheTextReadsBack) {
  testing::CapturedLog log;
  store(custom("custom-geo-1", "Geo", {"GDAL", "gdal", "MyPkg", " "}));
  for (const auto save : {std::optional<bool>{}, std::optional<bool>{false}}) {
    const auto exported = run({"custom-geo-1", std::nullopt, "  ", save});
    ASSERT_TRUE(exported.has_value()) << exported.error().detail;
    EXPECT_EQ(exported->output_path, std::nullopt);
    const auto read = parse_vqt_file(exported->content);
    ASSERT_TRUE(read.has_value()) << read.error().detail;
    const auto& body = read->template_body;
    EXPECT_EQ(body.id, "custom-geo-1");
    // Four stored names become two: "GDAL" and "gdal" are one package, "MyPkg" is lower-cased and
    // the blank is dropped. The log line below counts these two and not the stored four.
    EXPECT_EQ(body.package_names, (std::vector<std::string>{"gdal", "mypkg"}));
    EXPECT_EQ(body.names, (LocaleMap{{"en-US", "Geo"}, {"zh-CN", "Geo"}, {"zh-HK", "Geo"}}));
    EXPECT_EQ(body.descriptions,
              (LocaleMap{{"en-US", "Vector work"}, {"zh-CN", "Vector work"}, {"zh-HK", "Vector work"}}));
    EXPECT_TRUE(body.is_custom);
    // Converting to a number and back gives the same text only for plain decimal digits without
    // sign, spaces or leading zeros.
    EXPECT_EQ(read->exported_at, std::to_string(std::stoull(read->exported_at)));
  }
  EXPECT_FALSE(fs::exists(testing::test_home() / "Downloads"));
  EXPECT_TRUE(revealed().empty());
  EXPECT_EQ(
      log.count(logs::Level::Info, "export_conda_template", "已导出模版 id=custom-geo-1 name=Geo packages=2 out=None"),
      2);
}

// Another extension is replaced, a missing one is added, and .VQT is accepted as it is. The path
// is trimmed first. The save flag is on in these runs, yet Downloads is not created, so a given
// path takes precedence over it.
TEST_F(TemplateExport, AnOutputPathTakesTheVqtExtensionAndItsFoldersAreCreated) {
  store(custom("custom-geo-1", "Geo"));
  const auto folder = testing::make_temp_dir("out");
  const std::pair<fs::path, fs::path> cases[] = {
      {folder / "a" / "b" / "geo.json", folder / "a" / "b" / "geo.vqt"},
      {folder / "geo.VQT", folder / "geo.VQT"},
      {folder / "plain", folder / "plain.vqt"},
  };
  for (const auto& [given, written] : cases) {
    const auto exported = run({"custom-geo-1", "zh-CN", " " + given.string() + " ", true});
    ASSERT_TRUE(exported.has_value()) << exported.error().detail;
    EXPECT_EQ(exported->output_path, written.string());
    EXPECT_EQ(testing::read_file(written), exported->content);
  }
  EXPECT_FALSE(fs::exists(testing::test_home() / "Downloads"));
}

// "file" is a regular file, so no folder can be created below it, and "taken.vqt" is a folder, so
// it cannot be opened for writing. These reach the two separate failures, creating the folder and
// writing the file.
TEST_F(TemplateExport, WriteFailuresAreIoErrorsAndARevealFailureIsDropped) {
  store(custom("custom-geo-1", "Geo"));
  const auto folder = testing::make_temp_dir("out");
  testing::write_file(folder / "file", "x");
  fs::create_directories(folder / "taken.vqt");

  const auto blocked = run({"custom-geo-1", std::nullopt, (folder / "file" / "geo.vqt").string(), std::nullopt});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, error::ErrorKind::Io);
  // Only the start is compared, because the rest is the text of the operating system.
  EXPECT_TRUE(blocked.error().detail.starts_with("无法创建导出目录 " + (folder / "file").string() + ": "))
      << blocked.error().detail;
  const auto folder_target = run({"custom-geo-1", std::nullopt, (folder / "taken.vqt").string(), std::nullopt});
  ASSERT_FALSE(folder_target.has_value());
  EXPECT_EQ(folder_target.error().detail, "写入 .vqt 失败 " + (folder / "taken.vqt").string() + ": Is a directory");

  shell_.set_opener_failure("no file manager");
  const auto exported = run({"custom-geo-1", std::nullopt, (folder / "geo.vqt").string(), std::nullopt});
  ASSERT_TRUE(exported.has_value()) << exported.error().detail;
  // The opener records the request even though it fails. There is a single entry, so the two
  // failed exports before it asked for no reveal.
  EXPECT_EQ(revealed(), std::vector<fs::path>{folder / "geo.vqt"});
}

// Limits apply to the texts in the locale maps: the plain name "Long" is short, but its zh-CN
// entry has 65 characters. The rows with 64 characters and with a tab mark the accepted side of
// the limits.
TEST_F(TemplateExport, TemplatesThatCannotBeExportedAreRefusedBeforeAnythingIsWritten) {
  auto long_name = custom("custom-long-1", "Long");
  long_name.names = LocaleMap{{"zh-CN", std::string(65, 'n')}};
  auto longest_name = custom("custom-longest-1", "Longest");
  longest_name.names = LocaleMap{{"zh-CN", std::string(64, 'n')}};
  auto long_description = custom("custom-longdesc-1", "Desc");
  long_description.descriptions = LocaleMap{{"zh-CN", std::string(501, 'd')}};
  auto control = custom("custom-control-1", "Control");
  // U+0085 is a control character above the ASCII range, so testing for values below 32 would miss
  // it.
  control.descriptions = LocaleMap{{"zh-CN", "Vector\u0085work"}};
  auto tab = custom("custom-tab-1", "Tab");
  tab.descriptions = LocaleMap{{"zh-CN", "Vector\twork"}};
  for (auto* row : {&long_name, &longest_name, &long_description, &control, &tab}) store(*row);
  store(custom("custom-pin-1", "Pin", {"gdal", "numpy=1.26"}));
  store(custom("custom-blank-1", "Blank", {"  "}));
  const auto path = testing::make_temp_dir("out") / "never.vqt";

  // The lookup respects case, unlike update, which finds a row by an id in other capitals. A
  // single "=" is enough to count as a version pin, and a package list with just blanks has
  // nothing to export.
  const std::pair<const char*, std::string> cases[] = {
      {" ", "模版 id 无效"},
      {"custom-none-1", "未找到模版: custom-none-1"},
      {"CUSTOM-LONG-1", "未找到模版: CUSTOM-LONG-1"},
      {"custom-long-1", "模版名称过长，无法导出"},
      {"custom-longdesc-1", "模版简介过长，无法导出"},
      {"custom-control-1", "模版标题或简介含有控制字符"},
      {"custom-pin-1", "包名不合法（禁止路径或版本钉死）: numpy=1.26"},
      {"custom-blank-1", "模版没有任何可导出的包"},
  };
  // A path and the save flag are both given, so a wrongly accepted template would leave a file
  // behind for the next checks to find.
  for (const auto& [id, message] : cases) EXPECT_EQ(refusal({id, std::nullopt, path.string(), true}), message) << id;
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(testing::test_home() / "Downloads"));
  EXPECT_EQ(refusal({"custom-longest-1", std::nullopt, std::nullopt, std::nullopt}), "(exported)");
  EXPECT_EQ(refusal({"custom-tab-1", std::nullopt, std::nullopt, std::nullopt}), "(exported)");
}

// The language chooses the name in the result and in the file name. The file itself carries the
// five names of the preset, including the Chinese one, so an export in English loses no
// translation.
TEST_F(TemplateExport, APresetIsExportedInTheRequestedLanguage) {
  const auto exported = run({"geospatial", "en", std::nullopt, std::nullopt});
  ASSERT_TRUE(exported.has_value()) << exported.error().detail;
  EXPECT_EQ(exported->template_name, "Basic geospatial analysis");
  EXPECT_EQ(exported->suggested_filename, "Basic_geospatial_analysis.vqt");
  const auto body = parse_vqt_file(exported->content).value().template_body;
  EXPECT_FALSE(body.is_custom);
  EXPECT_EQ(body.names->at("zh-CN"), "基础空间数据分析");
  EXPECT_EQ(body.names->size(), 5u);
}

// Without HOME the folder is taken relative to the working directory, and the answer stays
// relative as well.
TEST_F(TemplateExport, WithoutHomeDownloadsIsBelowTheCurrentFolder) {
  store(custom("custom-geo-1", "Geo"));
  const auto folder = testing::make_temp_dir("cwd");
  // Kept in a local so that HOME can be set again after it has been removed.
  const auto home = testing::test_home();
  ASSERT_EQ(::chdir(folder.c_str()), 0);
  ::unsetenv("HOME");
  const auto exported = run({"custom-geo-1", std::nullopt, std::nullopt, true});
  ::setenv("HOME", home.c_str(), 1);
  // HOME is already back at this point. A failing ASSERT returns at once, and later tests in the
  // process need the variable.
  ASSERT_TRUE(exported.has_value()) << exported.error().detail;
  EXPECT_EQ(exported->output_path, "./Downloads/Geo.vqt");
  // Reading through the absolute path shows that the relative answer points into the folder chosen
  // by chdir.
  EXPECT_EQ(testing::read_file(folder / "Downloads" / "Geo.vqt"), exported->content);
}

}  // namespace
}  // namespace tessellar::conda
