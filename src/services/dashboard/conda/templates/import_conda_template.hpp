#pragma once

// A template file becomes a custom template in two steps: the preview reads and checks it and
// works out what the new template would get, with warnings, writing nothing; the import repeats
// exactly that and stores the result under a new id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "services/dashboard/conda/templates/conda_template.hpp"

namespace tessellar::db {
class Connection;
}

namespace tessellar::conda {

inline constexpr std::size_t kVqtFileByteLimit = 524'288;

struct ParseVqtPayload {
  std::optional<std::string> file_path;  // absolute; used when `vqt_text` is blank
  std::optional<std::string> vqt_text;   // the whole file text; wins when not blank
  std::optional<std::string> name_override;
  std::optional<std::string> description_override;
  std::optional<std::string> language;
};

struct ImportVqtPayload : ParseVqtPayload {};

struct ParseVqtResult {
  std::string source_template_id;  // for tracing only; an import makes a new id
  bool source_is_custom = false;
  std::string name;
  std::string original_name;
  std::string description;
  std::string original_description;
  std::optional<LocaleMap> names;  // always present in a returned preview
  std::optional<LocaleMap> descriptions;
  std::string python_version;
  std::vector<std::string> package_names;
  std::vector<GeoPackageInfo> packages;
  std::uint32_t package_count = 0;
  double total_size_mb = 0.0;
  std::string generated_by;
  std::string kind;
  std::uint32_t export_format = 0;
  std::string exported_at;
  std::vector<std::string> warnings;
  bool ready_to_import = false;
};

struct ImportVqtResult {
  CondaTemplateSummary template_summary;
  std::vector<std::string> warnings;
  std::string source_template_id;
};

// The file's text: `vqt_text` when not blank (any size), else the file at the absolute
// `file_path` (a .vqt file of 1 to 524,288 bytes of UTF-8 without zero bytes); a leading
// byte-order mark removed and line ends made LF.
error::Result<std::string> load_vqt_text(const std::optional<std::string>& vqt_text,
                                         const std::optional<std::string>& file_path);

// The preview of a template text: the reader's rules, then the import's own on the id, maps,
// export time, Python version, packages, name and description.
error::Result<ParseVqtResult> sanitize_imported_vqt(std::string_view text,
                                                    const std::optional<std::string>& name_override,
                                                    const std::optional<std::string>& description_override,
                                                    const std::optional<std::string>& language);

// load_vqt_text, then sanitize_imported_vqt; changes nothing.
error::Result<ParseVqtResult> parse_conda_template_vqt(const ParseVqtPayload& payload);

// The preview, stored as a new custom template.
error::Result<ImportVqtResult> import_conda_template(db::Connection& conn, const ImportVqtPayload& payload);

}  // namespace tessellar::conda

TESSELLAR_JSON_CODEC(tessellar::conda::ParseVqtPayload);
TESSELLAR_JSON_CODEC(tessellar::conda::ImportVqtPayload);
TESSELLAR_JSON_CODEC(tessellar::conda::ParseVqtResult);
TESSELLAR_JSON_CODEC(tessellar::conda::ImportVqtResult);
