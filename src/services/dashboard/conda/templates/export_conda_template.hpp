#pragma once

// A listed template, preset or custom, as template-file text; on request written to a named
// path or into the Downloads folder and revealed in the file manager.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/conda/stored_custom_template.hpp"
#include "error/app_error.hpp"
#include "support/json_codec.hpp"

namespace tessellar::db {
class Connection;
}

namespace tessellar::shell {
struct Opener;
}

namespace tessellar::conda {

struct ExportCondaTemplatePayload {
  std::string template_id;
  std::optional<std::string> language;
  // Takes precedence over `save_to_downloads`; its extension becomes vqt.
  std::optional<std::string> output_path;
  std::optional<bool> save_to_downloads;  // absent or null: false
};

struct ExportCondaTemplateResult {
  std::string content;  // exactly what a written file holds
  std::string template_id;
  std::string template_name;
  std::uint32_t package_count = 0;
  std::string python_version;
  std::optional<std::string> output_path;  // none when nothing was written
  std::string suggested_filename;
};

// Renders the template of the id listed in the payload's language and, when a path or the
// Downloads folder is asked for, writes the file directly and reveals it through `opener` (a
// failed reveal is dropped). Nothing is written before every check has passed.
error::Result<ExportCondaTemplateResult> export_conda_template(db::Connection& conn,
                                                               const ExportCondaTemplatePayload& payload,
                                                               const shell::Opener& opener);

// The entries in key order with key and value trimmed, dropping blank ones and values with a
// control character; when none is left, zh-CN, en-US and zh-HK each with the fallback.
LocaleMap normalize_i18n_map(const std::optional<LocaleMap>& map, std::string_view fallback);

// The stem of the trimmed name with every character but Unicode letters, numbers and "-" as
// "_", runs of "_" merged, "_" stripped from the ends and cut to 40 characters ("template"
// when empty), then ".vqt".
std::string suggested_vqt_filename(std::string_view name);

}  // namespace tessellar::conda

TESSELLAR_JSON_CODEC(tessellar::conda::ExportCondaTemplatePayload);
TESSELLAR_JSON_CODEC(tessellar::conda::ExportCondaTemplateResult);
