/*
 * Builds the lab bundle from the database and writes it to disk. The steps run in a fixed order:
 * collect the document, check its entry counts, render it to text, then choose the path and write.
 * Each step's failure is returned at once, so nothing is written for a document that could not be
 * collected, counted or rendered.
 */
#include "services/synchronize/export_config.hpp"

#include "logs/logger.hpp"
#include "services/changing/bundle_file.hpp"
#include "services/changing/export_devices.hpp"
#include "services/changing/machine_id.hpp"
#include "support/json_record.hpp"

TESSELLAR_JSON_RECORD(tessellar::synchronize::ExportLabConfigPayload, field("outputPath", &R::output_path),
                      field("saveToDownloads", &R::save_to_downloads), field("language", &R::language));

TESSELLAR_JSON_RECORD(tessellar::synchronize::ExportLabConfigResult, field("outputPath", &R::output_path),
                      field("suggestedFilename", &R::suggested_filename),
                      field("environmentCount", &R::environment_count), field("templateCount", &R::template_count),
                      field("warnings", &R::warnings));

namespace tessellar::synchronize {

error::Result<ExportLabConfigResult> export_lab_config(db::Connection& conn, const ExportLabConfigPayload& payload,
                                                       const shell::Opener& opener) {
  auto collected = changing::collect_bundle_document(conn, changing::kLabBundleKind, changing::machine_identifier(),
                                                     payload.language, opener);
  if (!collected) return error::fail(std::move(collected.error()));
  // A reference into `collected`, which must stay alive until the counts are taken below.
  const auto& document = collected->document;
  // Checked before rendering, with the same function the fetch applies to a received bundle, so an
  // export that breaks the entry limits is refused here and not first at a member's machine.
  if (auto counted = changing::check_entry_counts(document, changing::kLabBundleName); !counted) {
    return error::fail(std::move(counted.error()));
  }
  auto text = changing::render_vqn_file(document);
  if (!text) return error::fail(std::move(text.error()));
  auto path = changing::resolve_and_write_bundle(*text,
                                                 {.default_file_name = kLabBundleFileName,
                                                  .output_path = payload.output_path,
                                                  .save_to_downloads = payload.save_to_downloads.value_or(true),
                                                  .extension = "vqs"},
                                                 opener);
  if (!path) return error::fail(std::move(path.error()));
  // Moving the warnings out leaves `document` untouched, as they are a separate member of
  // `collected`. The suggested name stays the default even when the caller chose another output
  // path.
  ExportLabConfigResult result{
      .output_path = std::move(*path),
      .suggested_filename = std::string(kLabBundleFileName),
      .environment_count = changing::saturated_count(document.environments.size()),
      .template_count = changing::saturated_count(document.templates.size()),
      .warnings = std::move(collected->warnings),
  };
  logs::info("export_config", "实验室同步包已写入 path={} envs={} templates={} warnings={}", result.output_path,
             result.environment_count, result.template_count, result.warnings.size());
  return result;
}

}  // namespace tessellar::synchronize
