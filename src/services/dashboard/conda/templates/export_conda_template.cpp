#include "services/dashboard/conda/templates/export_conda_template.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "db/text_rules.hpp"
#include "logs/logger.hpp"
#include "services/dashboard/conda/manifests/export_file.hpp"
#include "services/dashboard/conda/templates/conda_template.hpp"
#include "services/dashboard/conda/templates/vqt_file.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using error::AppError;

constexpr std::string_view kExportCondaTemplateLog = "export_conda_template";
constexpr std::size_t kStemCharacters = 40;

using error::refuse;

// The package names as the file lists them: trimmed, ASCII lower case, first occurrence kept.
error::Result<std::vector<std::string>> export_package_names(const std::vector<GeoPackageInfo>& packages) {
  std::vector<std::string> names;
  for (const auto& package : packages) {
    const auto trimmed = support::trim_unicode(package.name);
    if (trimmed.empty()) continue;
    auto name = support::to_ascii_lower(trimmed);
    if (name.find_first_of("/\\=") != std::string::npos) {
      return refuse(fmt::format("包名不合法（禁止路径或版本钉死）: {}", name));
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  if (names.empty()) return refuse("模版没有任何可导出的包");
  return names;
}

// The document of a listed template, or the first check it fails.
error::Result<VqtDocument> export_document(const CondaTemplateSummary& summary) {
  const std::string name(support::trim_unicode(summary.name ? *summary.name : std::string_view()));
  const std::string description(support::trim_unicode(summary.description ? *summary.description : std::string_view()));
  if (name.empty()) return refuse("模版标题为空，无法导出");
  if (description.empty()) return refuse("模版简介为空，无法导出");
  if (db::count_characters(name) > kVqtNameLimit) return refuse("模版名称过长，无法导出");
  if (db::count_characters(description) > kVqtDescriptionLimit) return refuse("模版简介过长，无法导出");
  if (contains_control_chars(name) || contains_control_chars(description)) {
    return refuse("模版标题或简介含有控制字符");
  }
  auto python_version = normalize_python_version(summary.python_version.value_or("3.11"));
  if (!python_version) return error::fail(std::move(python_version.error()));
  auto package_names = export_package_names(summary.packages);
  if (!package_names) return error::fail(std::move(package_names.error()));
  return VqtDocument{
      .generated_by = std::string(kVqtGeneratedBy),
      .export_format = kVqtFormatVersion,
      .kind = std::string(kVqtKind),
      .exported_at = std::to_string(support::unix_seconds_now()),
      .template_body =
          VqtTemplateBody{
              .id = summary.id,
              .name = name,
              .description = description,
              .names = normalize_i18n_map(summary.names, name),
              .descriptions = normalize_i18n_map(summary.descriptions, description),
              .python_version = std::move(*python_version),
              .is_custom = summary.is_custom,
              .package_names = std::move(*package_names),
          },
  };
}

// Where the file goes: the trimmed output path with the extension vqt, else Downloads when
// asked, else nowhere.
std::optional<fs::path> export_target(const ExportCondaTemplatePayload& payload, const std::string& suggested) {
  if (payload.output_path) {
    if (const auto trimmed = support::trim_unicode(*payload.output_path); !trimmed.empty()) {
      fs::path path{std::string(trimmed)};
      if (!support::equals_ignore_ascii_case(path.extension().string(), ".vqt")) path.replace_extension(".vqt");
      return path;
    }
  }
  if (payload.save_to_downloads.value_or(false)) {
    const fs::path name(suggested);
    return downloads_target(name.stem().string(), name.extension().string().substr(1));
  }
  return std::nullopt;
}

}  // namespace

LocaleMap normalize_i18n_map(const std::optional<LocaleMap>& map, std::string_view fallback) {
  LocaleMap normalized;
  if (map) {
    for (const auto& [key, value] : *map) {
      const auto trimmed_key = support::trim_unicode(key);
      const auto trimmed_value = support::trim_unicode(value);
      if (trimmed_key.empty() || trimmed_value.empty() || contains_control_chars(trimmed_value)) continue;
      normalized.insert_or_assign(std::string(trimmed_key), std::string(trimmed_value));
    }
  }
  if (!normalized.empty()) return normalized;
  const std::string text(fallback);
  return LocaleMap{{"zh-CN", text}, {"en-US", text}, {"zh-HK", text}};
}

std::string suggested_vqt_filename(std::string_view name) {
  std::string stem;
  for (const auto& character : support::characters(support::trim_unicode(name))) {
    if (support::is_unicode_alphanumeric(character.code_point) || character.code_point == U'-') {
      stem.append(character.bytes);
    } else if (stem.empty() || stem.back() != '_') {
      stem += '_';
    }
  }
  const auto first = stem.find_first_not_of('_');
  stem = first == std::string::npos ? std::string() : stem.substr(first, stem.find_last_not_of('_') - first + 1);
  if (stem.empty()) return "template.vqt";
  const auto characters = support::characters(stem);
  if (characters.size() > kStemCharacters) {
    const auto& last = characters[kStemCharacters - 1].bytes;
    stem.resize(static_cast<std::size_t>(last.data() + last.size() - stem.data()));
  }
  return stem + ".vqt";
}

error::Result<ExportCondaTemplateResult> export_conda_template(db::Connection& conn,
                                                               const ExportCondaTemplatePayload& payload,
                                                               const shell::Opener& opener) {
  const auto template_id = support::trim_unicode(payload.template_id);
  if (template_id.empty()) return refuse("模版 id 无效");
  auto listing = list_conda_templates_from_db(conn, payload.language);
  if (!listing) return error::fail(std::move(listing.error()));
  const auto& templates = listing->templates;
  const auto found = std::find_if(templates.begin(), templates.end(),
                                  [&](const CondaTemplateSummary& summary) { return summary.id == template_id; });
  if (found == templates.end()) return refuse(fmt::format("未找到模版: {}", template_id));

  auto document = export_document(*found);
  if (!document) return error::fail(std::move(document.error()));
  const auto& body = document->template_body;
  ExportCondaTemplateResult result{
      .content = render_vqt_text(*document),
      .template_id = body.id,
      .template_name = body.name,
      .package_count = static_cast<std::uint32_t>(
          std::min<std::size_t>(body.package_names.size(), std::numeric_limits<std::uint32_t>::max())),
      .python_version = body.python_version,
      .output_path = std::nullopt,
      .suggested_filename = suggested_vqt_filename(body.name),
  };
  const auto target = export_target(payload, result.suggested_filename);
  if (target) {
    if (auto written = write_and_reveal(*target, result.content, ".vqt", opener); !written) {
      return error::fail(std::move(written.error()));
    }
    result.output_path = support::path_text(*target);
  }
  logs::info(kExportCondaTemplateLog, "已导出模版 id={} name={} packages={} out={}", body.id, body.name,
             body.package_names.size(),
             target ? fmt::format("Some({})", support::debug_quoted(support::path_text(*target))) : "None");
  return result;
}

}  // namespace tessellar::conda

TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::ExportCondaTemplatePayload, field("templateId", &R::template_id),
                            field("language", &R::language), field("outputPath", &R::output_path),
                            field("saveToDownloads", &R::save_to_downloads).or_default());

TESSELLAR_JSON_RECORD(tessellar::conda::ExportCondaTemplateResult, field("content", &R::content),
                      field("templateId", &R::template_id), field("templateName", &R::template_name),
                      field("packageCount", &R::package_count), field("pythonVersion", &R::python_version),
                      field("outputPath", &R::output_path), field("suggestedFilename", &R::suggested_filename));
