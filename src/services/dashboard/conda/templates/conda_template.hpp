#pragma once

// Environment templates: the presets of the catalogue and the user's custom templates stored in
// the template table, their records as the front end receives them, the interface-language
// rules every template and package text follows, the listing, and the changes to custom
// templates.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/conda/stored_custom_template.hpp"
#include "error/app_error.hpp"
#include "services/dashboard/conda/catalogue/package_info.hpp"
#include "support/json_codec.hpp"

namespace tessellar::db {
class Connection;
}

namespace tessellar::conda {

struct CatalogPreset;

// The Python versions a template may name.
inline constexpr std::array<std::string_view, 3> kTemplatePythonVersions{"3.10", "3.11", "3.12"};

// One template as shown: a preset (`is_custom` false) or a custom template. Every summary built
// here has a name, a description and a Python version (texts that may be empty).
struct CondaTemplateSummary {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  // A preset's whole title and description maps; a custom template's stored maps.
  std::optional<LocaleMap> names;
  std::optional<LocaleMap> descriptions;
  std::optional<std::string> python_version;
  bool is_custom = false;
  std::vector<GeoPackageInfo> packages;
  std::uint32_t package_count = 0;
  double total_size_mb = 0.0;
};

struct ListCondaTemplatesPayload {
  std::optional<std::string> language;
};

struct ListCondaTemplatesResult {
  std::vector<CondaTemplateSummary> templates;
  std::string language;  // the code of the locale used
};

struct CreateCondaTemplatePayload {
  std::string name;
  std::string description;
  std::string python_version;
  std::vector<std::string> package_names;
  // Sets the language of the answer's texts and the locale under which name and description
  // are filed.
  std::optional<std::string> language;
};

struct UpdateCondaTemplatePayload {
  std::string template_id;
  std::string name;
  std::string description;
  std::string python_version;
  std::vector<std::string> package_names;
  std::optional<std::string> language;
};

struct DeleteCondaTemplatePayload {
  std::string template_id;
};

// ---- locale rules ----

// A custom template's text: the trimmed value of the locale, then zh-CN, en-US, zh-HK, es-ES,
// fr-FR; else the map's first non-blank value in key order; else the trimmed plain text.
std::string pick_i18n_map(const std::optional<LocaleMap>& map, TemplateLocale locale, std::string_view plain);

// {code of the language (zh-CN when absent): the trimmed text}, also when the text is empty.
LocaleMap single_locale_i18n_map(const std::optional<std::string>& language, std::string_view text);

// ---- summaries and listing ----

// The catalogue's record of the package (any ASCII letter case), else a plain record of the
// trimmed name: uncategorized, no description, no size, not recommended.
GeoPackageInfo resolve_package(std::string_view name, TemplateLocale locale);

CondaTemplateSummary build_template(const CatalogPreset& preset, TemplateLocale locale);
CondaTemplateSummary build_custom_summary(const StoredCustomTemplate& stored, TemplateLocale locale);

// The presets in catalogue order, then the custom templates that are not archived, oldest
// first, in the language (zh-CN when absent). The caller holds the connection.
error::Result<ListCondaTemplatesResult> list_conda_templates_from_db(db::Connection& conn,
                                                                     const std::optional<std::string>& language);

// ---- custom templates ----

// Stores a new custom template (name 1–10, description 1–50 characters) filed under the
// payload's language, and answers its summary in that language.
error::Result<CondaTemplateSummary> create_conda_template(db::Connection& conn,
                                                          const CreateCondaTemplatePayload& payload);

// Rewrites a custom template under the create rules; the name and description entries of the
// payload's language replace their old ones, other languages stay.
error::Result<CondaTemplateSummary> update_conda_template(db::Connection& conn,
                                                          const UpdateCondaTemplatePayload& payload);

// Removes a custom template's row for good; true, or an error when no row went.
error::Result<bool> delete_conda_template(db::Connection& conn, const DeleteCondaTemplatePayload& payload);

// Stores an imported template under the wider limits (name 1–64, description 1–500
// characters), keeping the given locale maps when they hold an entry.
error::Result<CondaTemplateSummary> create_conda_template_from_import(
    db::Connection& conn, std::string_view name, std::string_view description, std::string_view python_version,
    const std::vector<std::string>& package_names, const std::optional<LocaleMap>& names,
    const std::optional<LocaleMap>& descriptions, const std::optional<std::string>& language);

// "custom-{slug}-{Unix milliseconds}", the slug made of the trimmed name's lower-cased ASCII
// letters and digits, every other character one "_", runs of "_" merged and "_" stripped
// from the ends ("template" when nothing is left).
std::string sanitize_template_id(std::string_view name,
                                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The trimmed names in order, blanks skipped, each checked by the package-name rule, in the
// catalogue's spelling or ASCII lower case, duplicates dropped; at least one must be left.
error::Result<std::vector<std::string>> canonicalize_package_names(const std::vector<std::string>& names);

}  // namespace tessellar::conda

TESSELLAR_JSON_CODEC(tessellar::conda::CondaTemplateSummary);
TESSELLAR_JSON_CODEC(tessellar::conda::ListCondaTemplatesPayload);
TESSELLAR_JSON_CODEC(tessellar::conda::ListCondaTemplatesResult);
TESSELLAR_JSON_CODEC(tessellar::conda::CreateCondaTemplatePayload);
TESSELLAR_JSON_CODEC(tessellar::conda::UpdateCondaTemplatePayload);
TESSELLAR_JSON_CODEC(tessellar::conda::DeleteCondaTemplatePayload);
