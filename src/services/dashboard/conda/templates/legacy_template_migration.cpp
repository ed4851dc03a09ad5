/*
 * Moves custom templates from an old JSON file in the app's config folder into the database, then
 * renames the file to a backup. It acts only while the database lists no active template, and that
 * listing is the one step whose failure reaches the caller. Later trouble is at most logged and
 * still ends in success.
 */
#include "services/dashboard/conda/templates/legacy_template_migration.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "db/conda/conda_template.hpp"
#include "logs/logger.hpp"
#include "services/dashboard/conda/templates/conda_template.hpp"
#include "shell/app_handle.hpp"
#include "support/file_read.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLegacyTemplateMigrationLog = "conda_template";
constexpr std::string_view kLegacyFileName = "conda_custom_templates.json";
constexpr std::string_view kMigratedFileName = "conda_custom_templates.json.bak";

struct CustomTemplatesFile {
  std::vector<StoredCustomTemplate> templates;
};

}  // namespace
}  // namespace tessellar::conda

// Stands between two openings of the namespace because the record is declared at global scope; the
// type above is still visible here, being in the same source file.
TESSELLAR_JSON_LOCAL_RECORD(tessellar::conda::CustomTemplatesFile, field("templates", &R::templates));

namespace tessellar::conda {

error::Result<void> migrate_legacy_json_if_needed(const shell::AppHandle& app, db::Connection& conn) {
  auto active = db::conda::list_active(conn);
  if (!active) return error::fail(std::move(active.error()));
  // Existing templates end the migration before the disk is touched, which also prevents a second
  // import when the rename below has failed.
  if (!active->empty()) return {};

  const auto folder = app.shell().app_config_dir();
  if (!folder) return {};
  const fs::path file = *folder / kLegacyFileName;
  std::error_code ec;
  // An error while looking counts as no file.
  if (!fs::exists(file, ec)) return {};

  const auto bytes = support::read_whole_file(file);
  if (!bytes) {
    logs::warn(kLegacyTemplateMigrationLog, "读取旧版模版 JSON 失败: {}", bytes.error().message());
    return {};
  }
  if (!support::is_valid_utf8(*bytes)) {
    logs::warn(kLegacyTemplateMigrationLog, "读取旧版模版 JSON 失败: {}", "stream did not contain valid UTF-8");
    return {};
  }
  const auto legacy = support::read_json<CustomTemplatesFile>(*bytes);
  // Unreadable JSON and an empty list end here without a log entry, and the file keeps its name.
  if (!legacy || legacy->templates.empty()) return {};

  // Templates are inserted one by one, so a failed insert is logged and the rest still go in.
  for (const auto& stored : legacy->templates) {
    double total_size_mb = 0.0;
    // Only the size is taken from the resolved package, so the default locale will do.
    for (const auto& name : stored.package_names) total_size_mb += resolve_package(name, TemplateLocale{}).size_mb;
    const auto count = static_cast<std::uint32_t>(stored.package_names.size());
    if (auto inserted = db::conda::insert_custom(conn, stored, count, total_size_mb); !inserted) {
      logs::warn(kLegacyTemplateMigrationLog, "导入旧版模版 {} 失败: {}", stored.id,
                 error::display_text(inserted.error()));
    }
  }
  // Reached even after failed inserts; their entries then remain in the backup. An existing backup
  // file of that name is replaced.
  fs::rename(file, file.parent_path() / kMigratedFileName, ec);
  if (ec) logs::warn(kLegacyTemplateMigrationLog, "备份旧版模版 JSON 失败: {}", ec.message());
  return {};
}

}  // namespace tessellar::conda
