/*
 * Drives the conda template commands through a running application, the way its page does: a JSON
 * request goes in, and a JSON answer or refusal comes back. The fixture starts one application per
 * test and wraps the exchange in call() for expected successes and refusal() for expected
 * failures. State built by one command is checked through later ones, so the order of steps within
 * a test matters: create, then update, export, import or delete. Some tests also look past the
 * bridge at the Downloads folder, the log and the database file.
 */
#include "services/dashboard/conda/commands.hpp"

#include <gtest/gtest.h>

#include "db/conda/conda_template.hpp"
#include "shell/app_folders.hpp"
#include "support/json_record.hpp"
#include "support/json_text.hpp"
#include "support_lib/files.hpp"
#include "support_lib/running_app.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using support::Json;

fs::path app_folder() { return shell::application_config_folder().value(); }

class TemplateCommands : public ::testing::Test {
 protected:
  // The command's answer, which must be a success.
  Json call(const char* command, const Json& payload) {
    // Wraps the value in the `payload` key that the commands expect. refusal() takes the raw
    // argument text instead, so that malformed requests can be sent too.
    const auto answer = app_.shell().invoke_and_wait(command, Json{{"payload", payload}}.dump());
    EXPECT_TRUE(answer.ok) << command << ": " << answer.payload_json;
    // An answer that is no JSON becomes null, which then fails in the caller's own checks.
    return support::parse_json(answer.payload_json).value_or(Json());
  }
  // The refusal of a failing call, as the page receives it.
  std::string refusal(const char* command, std::string args) {
    const auto answer = app_.shell().invoke_and_wait(command, std::move(args));
    EXPECT_FALSE(answer.ok) << command;
    return answer.payload_json;
  }
  // Keeps only the custom templates, in listing order, so tests can use fixed indices without
  // knowing how many presets exist. The language decides which translation each summary's name and
  // description show.
  std::vector<Json> custom_templates(const char* language) {
    std::vector<Json> custom;
    const auto listing = call("list_conda_templates_cmd", {{"language", language}});
    for (const auto& summary : listing.at("templates")) {
      if (summary.at("isCustom").get<bool>()) custom.push_back(summary);
    }
    return custom;
  }

  // Each test starts only once the window is shown, so commands do not race the application's
  // start.
  void SetUp() override { app_.wait_until_shown(); }

  testing::RunningApp app_;
};

std::vector<std::string> package_names(const Json& summary) {
  std::vector<std::string> names;
  for (const auto& package : summary.at("packages")) names.push_back(package.at("name"));
  return names;
}

// Not a fixture test: the fixture would already have started its application before the body runs,
// while here the legacy file has to be in place before the start.
TEST(TemplateCommandsLegacy, TheFirstListingMovesTheLegacyFileIntoTheDatabase) {
  fs::create_directories(app_folder());
  testing::write_file(app_folder() / "conda_custom_templates.json",
                      R"({"templates":[{"id":"custom-old-1","name":"Old","description":"From the file",)"
                      R"("pythonVersion":"3.10","packageNames":["gdal"],"names":{"en-US":"Old EN"}}]})");
  testing::RunningApp app;
  app.wait_until_shown();
  const auto answer = app.shell().invoke_and_wait("list_conda_templates_cmd", R"({"payload":{"language":"en"}})");
  ASSERT_TRUE(answer.ok) << answer.payload_json;
  const auto listing = support::parse_json(answer.payload_json).value();
  // The short code `en` is resolved to en-US, which is why the name below is the file's en-US text
  // and not its plain `Old`.
  EXPECT_EQ(listing.at("language"), "en-US");
  // The custom template is expected at the very end of the listing, after the presets.
  const auto& last = listing.at("templates").back();
  EXPECT_EQ(last.at("id"), "custom-old-1");
  EXPECT_EQ(last.at("name"), "Old EN");
  EXPECT_EQ(last.at("pythonVersion"), "3.10");
  // The old file is renamed, not deleted, so its content survives as a backup and is not found
  // under the old name again.
  EXPECT_TRUE(fs::exists(app_folder() / "conda_custom_templates.json.bak"));
  EXPECT_FALSE(fs::exists(app_folder() / "conda_custom_templates.json"));
  EXPECT_EQ(app.stop(), 0);
}

TEST_F(TemplateCommands, CreateUpdateDeleteThroughTheBridgeOnTheApplicationsDatabase) {
  // The package list covers two rules at once: names are lower-cased, and a repeat is dropped
  // after that. GeoPandas, geopandas and Foo therefore become geopandas and foo, in the given
  // order.
  const auto created = call("create_conda_template_cmd", {{"name", " 我的模版 "},
                                                          {"description", "中文简介"},
                                                          {"pythonVersion", "3.11"},
                                                          {"packageNames", {"GeoPandas", "geopandas", "Foo"}},
                                                          {"language", "zh-CN"}});
  const std::string id = created.at("id");
  EXPECT_TRUE(id.starts_with("custom-template-")) << id;
  EXPECT_EQ(package_names(created), (std::vector<std::string>{"geopandas", "foo"}));

  // With a null language the update replaces the zh-CN text set at creation and adds no second
  // language, even though the new text is English.
  const auto updated = call("update_conda_template_cmd", {{"templateId", id},
                                                          {"name", "My stack"},
                                                          {"description", "English text"},
                                                          {"pythonVersion", "3.12"},
                                                          {"packageNames", {"rasterio"}},
                                                          {"language", nullptr}});
  EXPECT_EQ(updated.at("names"), (Json{{"zh-CN", "My stack"}}));
  // The same update as a plain array, with the values in field order. Naming en-US this time adds
  // a second translation next to the zh-CN one.
  call("update_conda_template_cmd",
       Json::array({id, "My stack", "English text", "3.12", Json::array({"rasterio"}), "en-US"}));
  EXPECT_EQ(custom_templates("en").at(0).at("name"), "My stack");
  EXPECT_EQ(custom_templates("zh-CN").at(0).at("names"), (Json{{"en-US", "My stack"}, {"zh-CN", "My stack"}}));

  const auto preset = R"({"payload":{"templateId":"geospatial"}})";
  // A built-in template is refused by the command itself, so the answer is a record with code and
  // message. Requests whose arguments cannot be decoded never get that far and come back as a bare
  // JSON string, as the next two show.
  EXPECT_EQ(refusal("delete_conda_template_cmd", preset),
            R"({"code":"INTERNAL_ERROR","message":"预设模版不可删除","success":false})");
  EXPECT_EQ(refusal("create_conda_template_cmd", R"({"payload":{"description":"d"}})"),
            R"("invalid args `payload` for command `create_conda_template_cmd`: missing field `name`")");
  EXPECT_EQ(refusal("delete_conda_template_cmd", R"({"payload":"custom-1"})"),
            R"("invalid args `payload` for command `delete_conda_template_cmd`: invalid type: string \"custom-1\", )"
            R"(expected struct DeleteCondaTemplatePayload")");

  EXPECT_EQ(call("delete_conda_template_cmd", {{"templateId", id}}), Json(true));
  // Deleting the same id a second time is an error, not a silent success.
  EXPECT_EQ(refusal("delete_conda_template_cmd", Json{{"payload", {{"templateId", id}}}}.dump()),
            R"({"code":"INTERNAL_ERROR","message":"未找到可删除的自定义模版","success":false})");
  EXPECT_TRUE(custom_templates("en").empty());
}

TEST_F(TemplateCommands, ExportPreviewAndImportMakeANewTemplateWithTheFilesTexts) {
  const auto created = call("create_conda_template_cmd", {{"name", "地理"},
                                                          {"description", "中文简介"},
                                                          {"pythonVersion", "3.12"},
                                                          {"packageNames", {"gdal", "MyPkg"}},
                                                          {"language", "zh-CN"}});
  const std::string source_id = created.at("id");
  // Adds an English translation, so the template now has texts in two languages for the export to
  // carry.
  call("update_conda_template_cmd", {{"templateId", source_id},
                                     {"name", "Geo"},
                                     {"description", "English text"},
                                     {"pythonVersion", "3.12"},
                                     {"packageNames", {"gdal", "MyPkg"}},
                                     {"language", "en-US"}});

  // Without a path or Downloads only the text comes back.
  const auto text_only = call("export_conda_template_cmd", {{"templateId", source_id}, {"language", "en-US"}});
  // An export without a destination has no side effects: no path, no Downloads folder created and
  // nothing opened.
  EXPECT_EQ(text_only.at("outputPath"), nullptr);
  EXPECT_FALSE(fs::exists(testing::test_home() / "Downloads"));
  EXPECT_TRUE(app_.shell().opener_calls().empty());

  const auto exported =
      call("export_conda_template_cmd", {{"templateId", source_id}, {"language", "en-US"}, {"saveToDownloads", true}});
  // The file is named after the template's name in the requested language, so en-US gives Geo.vqt.
  const fs::path file = exported.at("outputPath").get<std::string>();
  EXPECT_EQ(file, testing::test_home() / "Downloads" / "Geo.vqt");
  EXPECT_EQ(testing::read_file(file), exported.at("content").get<std::string>());
  // Saving to Downloads also hands the file to the system opener, exactly once. The count is
  // asserted first because the next line indexes the list.
  ASSERT_EQ(app_.shell().opener_calls().size(), 1u);
  EXPECT_EQ(app_.shell().opener_calls()[0].path, file);

  // Previewed in Chinese from a file exported in English: the Chinese name still appears, so the
  // file holds every translation, not just the exported one.
  const auto preview = call("parse_conda_template_vqt_cmd", {{"filePath", file.string()}, {"language", "zh-CN"}});
  EXPECT_EQ(preview.at("sourceTemplateId"), source_id);
  EXPECT_EQ(preview.at("name"), "地理");
  EXPECT_EQ(preview.at("readyToImport"), true);
  // A package outside the catalogue only causes a warning, and the template stays ready to import.
  // The name is shown lower-cased, as it was stored.
  EXPECT_EQ(preview.at("warnings"), (Json{"未在精选目录中: mypkg（将按 conda-forge 包名保留）"}));
  EXPECT_EQ(custom_templates("en").size(), 1u);  // the preview stored nothing

  const auto imported = call("import_conda_template_cmd",
                             {{"filePath", file.string()}, {"language", "zh-CN"}, {"nameOverride", nullptr}});
  const std::string new_id = imported.at("template").at("id");
  // An import creates a separate template under a new id even though the source still exists, and
  // reports the original id beside it.
  EXPECT_NE(new_id, source_id);
  EXPECT_EQ(imported.at("sourceTemplateId"), source_id);

  const auto english = custom_templates("en-US");
  // Guards the indices below: the source is at 0 and the import at 1.
  ASSERT_EQ(english.size(), 2u);
  EXPECT_EQ(english[1].at("id"), new_id);
  EXPECT_EQ(package_names(english[1]), package_names(english[0]));
  EXPECT_EQ(english[1].at("name"), "Geo");
  EXPECT_EQ(english[1].at("description"), "English text");
  EXPECT_EQ(custom_templates("zh-CN").at(1).at("name"), "地理");
  // The application is stopped before the test opens its database file, so the rows read below are
  // what it left on disk.
  EXPECT_EQ(app_.stop(), 0);

  // The rows are in the application's database file.
  auto state = db::DbState::open_at(shell::application_data_folder().value() / "data" / "tessellar.db");
  ASSERT_TRUE(state);
  const auto rows = state->with_conn([](db::Connection& conn) { return db::conda::list_active(conn); }).value();
  ASSERT_EQ(rows.size(), 2u);
  // The second row carries the imported id, in the same order as the listing.
  EXPECT_EQ(rows[1].id, new_id);
  EXPECT_EQ(rows[1].package_names, (std::vector<std::string>{"gdal", "mypkg"}));
}

TEST_F(TemplateCommands, ANameWithALineBreakStaysInsideItsOneRecord) {
  // Names are short, yet a line feed in one would still start a line of the log's own.
  const auto created = call("create_conda_template_cmd", {{"name", "G\n[ERROR]x"},
                                                          {"description", "x"},
                                                          {"pythonVersion", "3.12"},
                                                          {"packageNames", {"gdal"}},
                                                          {"language", "en-US"}});
  const auto exported = call("export_conda_template_cmd", {{"templateId", created.at("id")}, {"language", "en-US"}});
  // Imports from the exported text directly, without a file, so the name reaches the log through
  // both commands.
  call("import_conda_template_cmd", {{"vqtText", exported.at("content")}, {"language", "en-US"}});

  const std::string log = testing::read_log_file();
  // A real line feed before `[ERROR]x` would make the rest of the name look like a log entry of
  // its own.
  EXPECT_EQ(log.find("\n[ERROR]x"), std::string::npos) << log;
  std::size_t records = 0;
  // The doubled backslash searches for a backslash followed by the letter n, the escaped form in
  // which the name must appear. Moving on by one character after each match finds every
  // occurrence.
  for (auto at = log.find("name=G\\n[ERROR]x"); at != std::string::npos; at = log.find("name=G\\n[ERROR]x", at + 1)) {
    ++records;
  }
  EXPECT_EQ(records, 2u) << log;  // the export's record and the import's
}

TEST_F(TemplateCommands, PayloadFormsAndRefusalsReachThePageAsTheirRecords) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    std::string answer;
  };
  // Shared start of the decoding messages. The rows put quotes around it because such a refusal is
  // a JSON string, and quotes inside the message therefore need a backslash of their own.
  const std::string export_args = "invalid args `payload` for command `export_conda_template_cmd`: ";
  // Some rows fail while the arguments are decoded and some inside the command. An array may
  // replace the object for export, but its length counts: one value is too few and five are too
  // many, while import refuses an array altogether. A blank id and an unknown id get different
  // messages.
  const Case cases[] = {
      {"parse_conda_template_vqt_cmd", R"({"payload":{"filePath":"relative.vqt"}})", false,
       R"({"code":"INTERNAL_ERROR","message":"filePath 必须是绝对路径","success":false})"},
      {"import_conda_template_cmd", R"({"payload":{"vqtText":"{}"}})", false,
       R"({"code":"INTERNAL_ERROR","message":")"
       R"(仅支持由 Tessellar 导出的模版文件（缺少 generated-by: Tessellar template-format 标识）","success":false})"},
      {"import_conda_template_cmd", R"({"payload":[null]})", false,
       R"("invalid args `payload` for command `import_conda_template_cmd`: invalid type: sequence, )"
       R"(expected struct ImportVqtPayload")"},
      {"export_conda_template_cmd", R"({"payload":{"templateId":" "}})", false,
       R"({"code":"INTERNAL_ERROR","message":"模版 id 无效","success":false})"},
      {"export_conda_template_cmd", R"({"payload":{"templateId":"none"}})", false,
       R"({"code":"INTERNAL_ERROR","message":"未找到模版: none","success":false})"},
      {"export_conda_template_cmd", R"({"payload":["geospatial"]})", false,
       "\"" + export_args + "invalid length 1, expected struct ExportCondaTemplatePayload with 4 elements\""},
      {"export_conda_template_cmd", R"({"payload":["geospatial","en",null,false,1]})", false,
       "\"" + export_args + "invalid length 5, expected fewer elements in array\""},
      {"export_conda_template_cmd", R"({"payload":{"templateId":"geospatial","saveToDownloads":"yes"}})", false,
       "\"" + export_args + "invalid type: string \\\"yes\\\", expected a boolean\""},
      {"list_conda_templates_cmd", R"({"payload":"en"})", false,
       R"("invalid args `payload` for command `list_conda_templates_cmd`: invalid type: string \"en\", )"
       R"(expected struct ListCondaTemplatesPayload")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const auto answer = app_.shell().invoke_and_wait(c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok);
    // Compared as raw text, so key order and escaping are part of what is checked.
    EXPECT_EQ(answer.payload_json, c.answer);
  }
  // The array form of three values leaves saveToDownloads absent: only the text comes back.
  const auto exported =
      app_.shell().invoke_and_wait("export_conda_template_cmd", R"({"payload":["geospatial","en",null]})");
  ASSERT_TRUE(exported.ok) << exported.payload_json;
  EXPECT_EQ(support::parse_json(exported.payload_json)->at("outputPath"), nullptr);
  EXPECT_TRUE(app_.shell().opener_calls().empty());
}

}  // namespace
}  // namespace tessellar::conda
