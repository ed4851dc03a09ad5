#include "services/dashboard/conda/templates/conda_template.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "db/conda/conda_template.hpp"
#include "db/text_rules.hpp"
#include "services/dashboard/conda/catalogue/geo_catalog.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace tessellar::conda {
namespace {

using error::AppError;

// The length limits of a template's trimmed texts, in characters.
struct TextLimits {
  std::size_t name;
  std::size_t description;
  std::string_view name_message;
  std::string_view description_message;
};

constexpr TextLimits kEditLimits{10, 50, "模版名称无效（1–10 个字符）", "简介无效（1–50 个字符）"};
constexpr TextLimits kImportLimits{64, 500, "模版名称无效（1–64 个字符）", "简介无效（1–500 个字符）"};

using error::refuse;

bool fits(std::string_view trimmed, std::size_t max_characters) {
  return !trimmed.empty() && db::count_characters(trimmed) <= max_characters;
}

bool is_supported_python(std::string_view version) {
  return std::find(kTemplatePythonVersions.begin(), kTemplatePythonVersions.end(), version) !=
         kTemplatePythonVersions.end();
}

// The name, description and Python version checks shared by every way of storing a template.
error::Result<void> check_texts(std::string_view name, std::string_view description, std::string_view python_version,
                                const TextLimits& limits) {
  if (!fits(name, limits.name)) return refuse(std::string(limits.name_message));
  if (!fits(description, limits.description)) return refuse(std::string(limits.description_message));
  if (!is_supported_python(python_version)) return refuse("Python 版本仅支持 3.10 / 3.11 / 3.12");
  return {};
}

bool is_preset_id(std::string_view id) {
  const auto& presets = catalog::CATALOG().presets;
  return std::any_of(presets.begin(), presets.end(), [&](const CatalogPreset& preset) { return preset.id == id; });
}

// Packages, count and total size of a summary, from package names in order.
void fill_packages(CondaTemplateSummary& summary, const std::vector<std::string>& names, TemplateLocale locale) {
  summary.packages.reserve(names.size());
  for (const auto& name : names) {
    summary.packages.push_back(resolve_package(name, locale));
    summary.total_size_mb += summary.packages.back().size_mb;
  }
  summary.package_count = static_cast<std::uint32_t>(summary.packages.size());
}

// The summary of the new template, after its row went in.
error::Result<CondaTemplateSummary> insert_new_template(db::Connection& conn, const StoredCustomTemplate& stored,
                                                        TemplateLocale locale) {
  auto summary = build_custom_summary(stored, locale);
  if (auto inserted = db::conda::insert_custom(conn, stored, summary.package_count, summary.total_size_mb); !inserted) {
    return error::fail(std::move(inserted.error()));
  }
  return summary;
}

TemplateLocale parse_language(const std::optional<std::string>& language) {
  return TemplateLocale::parse(language.value_or("zh-CN"));
}

}  // namespace

std::string pick_i18n_map(const std::optional<LocaleMap>& map, TemplateLocale locale, std::string_view plain) {
  if (map) {
    auto text_of = [&](std::string_view code) -> std::string_view {
      const auto found = map->find(std::string(code));
      return found == map->end() ? std::string_view() : support::trim_unicode(found->second);
    };
    for (const auto code : {locale.code(), std::string_view("zh-CN"), std::string_view("en-US"),
                            std::string_view("zh-HK"), std::string_view("es-ES"), std::string_view("fr-FR")}) {
      if (const auto text = text_of(code); !text.empty()) return std::string(text);
    }
    for (const auto& [key, value] : *map) {
      if (const auto text = support::trim_unicode(value); !text.empty()) return std::string(text);
    }
  }
  return std::string(support::trim_unicode(plain));
}

LocaleMap single_locale_i18n_map(const std::optional<std::string>& language, std::string_view text) {
  return LocaleMap{{std::string(parse_language(language).code()), std::string(support::trim_unicode(text))}};
}

GeoPackageInfo resolve_package(std::string_view name, TemplateLocale locale) {
  if (const CatalogPackage* package = find_catalog_package(name)) return catalog_package_info(*package, locale);
  return package_info(std::string(support::trim_unicode(name)), "uncategorized",
                      std::string(unavailable_description(locale)), 0.0, "—", "conda", false, locale);
}

CondaTemplateSummary build_template(const CatalogPreset& preset, TemplateLocale locale) {
  CondaTemplateSummary summary;
  fill_packages(summary, preset.package_names, locale);
  summary.id = preset.id;
  summary.name = pick_localized(preset.title, locale);
  summary.description = pick_localized(preset.description, locale);
  summary.names = preset.title;
  summary.descriptions = preset.description;
  summary.python_version = preset.python_version;
  summary.is_custom = false;
  return summary;
}

CondaTemplateSummary build_custom_summary(const StoredCustomTemplate& stored, TemplateLocale locale) {
  CondaTemplateSummary summary;
  fill_packages(summary, stored.package_names, locale);
  summary.id = stored.id;
  summary.name = pick_i18n_map(stored.names, locale, stored.name);
  summary.description = pick_i18n_map(stored.descriptions, locale, stored.description);
  summary.names = stored.names;
  summary.descriptions = stored.descriptions;
  summary.python_version = stored.python_version;
  summary.is_custom = true;
  return summary;
}

error::Result<ListCondaTemplatesResult> list_conda_templates_from_db(db::Connection& conn,
                                                                     const std::optional<std::string>& language) {
  auto stored = db::conda::list_active(conn);
  if (!stored) return error::fail(std::move(stored.error()));
  const auto locale = parse_language(language);
  ListCondaTemplatesResult result;
  result.language = locale.code();
  const auto& presets = catalog::CATALOG().presets;
  result.templates.reserve(presets.size() + stored->size());
  for (const auto& preset : presets) result.templates.push_back(build_template(preset, locale));
  for (const auto& custom : *stored) result.templates.push_back(build_custom_summary(custom, locale));
  return result;
}

error::Result<CondaTemplateSummary> create_conda_template(db::Connection& conn,
                                                          const CreateCondaTemplatePayload& payload) {
  const auto name = support::trim_unicode(payload.name);
  const auto description = support::trim_unicode(payload.description);
  const auto python_version = support::trim_unicode(payload.python_version);
  if (auto checked = check_texts(name, description, python_version, kEditLimits); !checked) {
    return error::fail(std::move(checked.error()));
  }
  if (payload.package_names.empty()) return refuse("请至少选择一个包");
  auto package_names = canonicalize_package_names(payload.package_names);
  if (!package_names) return error::fail(std::move(package_names.error()));

  StoredCustomTemplate stored{
      .id = sanitize_template_id(name),
      .name = std::string(name),
      .description = std::string(description),
      .python_version = std::string(python_version),
      .package_names = std::move(*package_names),
      .names = single_locale_i18n_map(payload.language, name),
      .descriptions = single_locale_i18n_map(payload.language, description),
  };
  return insert_new_template(conn, stored, parse_language(payload.language));
}

error::Result<CondaTemplateSummary> update_conda_template(db::Connection& conn,
                                                          const UpdateCondaTemplatePayload& payload) {
  const auto template_id = support::trim_unicode(payload.template_id);
  const auto name = support::trim_unicode(payload.name);
  const auto description = support::trim_unicode(payload.description);
  const auto python_version = support::trim_unicode(payload.python_version);
  if (template_id.empty()) return refuse("模版 id 无效");
  if (is_preset_id(template_id)) return refuse("预设模版不可编辑");
  if (auto checked = check_texts(name, description, python_version, kEditLimits); !checked) {
    return error::fail(std::move(checked.error()));
  }
  if (payload.package_names.empty()) return refuse("请至少选择一个包");
  auto package_names = canonicalize_package_names(payload.package_names);
  if (!package_names) return error::fail(std::move(package_names.error()));
  const auto locale = parse_language(payload.language);

  auto active = db::conda::list_active(conn);
  if (!active) return error::fail(std::move(active.error()));
  // The table matches template ids ignoring ASCII letter case, so the stored maps are looked
  // up the same way: an id sent in other capitals must not lose the other languages.
  const auto current = std::find_if(active->begin(), active->end(), [&](const StoredCustomTemplate& candidate) {
    return support::equals_ignore_ascii_case(candidate.id, template_id);
  });
  LocaleMap names;
  LocaleMap descriptions;
  if (current != active->end()) {
    names = current->names.value_or(LocaleMap{});
    descriptions = current->descriptions.value_or(LocaleMap{});
  }
  names.insert_or_assign(std::string(locale.code()), std::string(name));
  descriptions.insert_or_assign(std::string(locale.code()), std::string(description));

  const StoredCustomTemplate stored{
      .id = std::string(template_id),
      .name = std::string(name),
      .description = std::string(description),
      .python_version = std::string(python_version),
      .package_names = std::move(*package_names),
      .names = std::move(names),
      .descriptions = std::move(descriptions),
  };
  auto summary = build_custom_summary(stored, locale);
  auto changed = db::conda::update_custom(conn, stored, summary.package_count, summary.total_size_mb);
  if (!changed) return error::fail(std::move(changed.error()));
  if (!*changed) return refuse("未找到可更新的自定义模版");
  return summary;
}

error::Result<bool> delete_conda_template(db::Connection& conn, const DeleteCondaTemplatePayload& payload) {
  const auto template_id = support::trim_unicode(payload.template_id);
  if (template_id.empty()) return refuse("模版 id 无效");
  if (is_preset_id(template_id)) return refuse("预设模版不可删除");
  auto statement = conn.prepare("DELETE FROM conda_templates WHERE template_id = ?1");
  if (!statement) return error::fail(std::move(statement.error()));
  if (auto ran = statement->bind(1, template_id).run(); !ran) return error::fail(std::move(ran.error()));
  if (conn.changes() == 0) return refuse("未找到可删除的自定义模版");
  return true;
}

error::Result<CondaTemplateSummary> create_conda_template_from_import(
    db::Connection& conn, std::string_view name, std::string_view description, std::string_view python_version,
    const std::vector<std::string>& package_names, const std::optional<LocaleMap>& names,
    const std::optional<LocaleMap>& descriptions, const std::optional<std::string>& language) {
  name = support::trim_unicode(name);
  description = support::trim_unicode(description);
  python_version = support::trim_unicode(python_version);
  if (auto checked = check_texts(name, description, python_version, kImportLimits); !checked) {
    return error::fail(std::move(checked.error()));
  }
  auto canonical = canonicalize_package_names(package_names);
  if (!canonical) return error::fail(std::move(canonical.error()));
  const auto kept_or_single = [&](const std::optional<LocaleMap>& map, std::string_view text) {
    return map && !map->empty() ? *map : single_locale_i18n_map(language, text);
  };

  const StoredCustomTemplate stored{
      .id = sanitize_template_id(name),
      .name = std::string(name),
      .description = std::string(description),
      .python_version = std::string(python_version),
      .package_names = std::move(*canonical),
      .names = kept_or_single(names, name),
      .descriptions = kept_or_single(descriptions, description),
  };
  return insert_new_template(conn, stored, parse_language(language));
}

std::string sanitize_template_id(std::string_view name, std::chrono::system_clock::time_point now) {
  std::string slug;
  for (const auto& character : support::characters(support::trim_unicode(name))) {
    const char32_t c = character.code_point;
    if (c >= U'A' && c <= U'Z') {
      slug += static_cast<char>(c - U'A' + U'a');
    } else if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
      slug += static_cast<char>(c);
    } else if (slug.empty() || slug.back() != '_') {
      slug += '_';
    }
  }
  const auto first = slug.find_first_not_of('_');
  slug = first == std::string::npos ? std::string() : slug.substr(first, slug.find_last_not_of('_') - first + 1);
  if (slug.empty()) slug = "template";
  return fmt::format("custom-{}-{}", slug, support::unix_millis(now));
}

error::Result<std::vector<std::string>> canonicalize_package_names(const std::vector<std::string>& names) {
  std::vector<std::string> canonical;
  for (const auto& given : names) {
    const auto name = support::trim_unicode(given);
    if (name.empty()) continue;
    if (!is_safe_search_query(name)) return refuse(fmt::format("包名非法（仅允许字母数字与 ._-）: {}", name));
    const CatalogPackage* package = find_catalog_package(name);
    auto spelled = package != nullptr ? package->name : support::to_ascii_lower(name);
    if (std::find(canonical.begin(), canonical.end(), spelled) == canonical.end()) {
      canonical.push_back(std::move(spelled));
    }
  }
  if (canonical.empty()) return refuse("请至少选择一个包");
  return canonical;
}

}  // namespace tessellar::conda

TESSELLAR_JSON_RECORD(tessellar::conda::CondaTemplateSummary, field("id", &R::id), field("name", &R::name),
                      field("description", &R::description), field("names", &R::names),
                      field("descriptions", &R::descriptions), field("pythonVersion", &R::python_version),
                      field("isCustom", &R::is_custom), field("packages", &R::packages),
                      field("packageCount", &R::package_count), field("totalSizeMb", &R::total_size_mb));

TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::ListCondaTemplatesPayload, field("language", &R::language));

TESSELLAR_JSON_RECORD(tessellar::conda::ListCondaTemplatesResult, field("templates", &R::templates),
                      field("language", &R::language));

TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::CreateCondaTemplatePayload, field("name", &R::name),
                            field("description", &R::description), field("pythonVersion", &R::python_version),
                            field("packageNames", &R::package_names), field("language", &R::language));

TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::UpdateCondaTemplatePayload, field("templateId", &R::template_id),
                            field("name", &R::name), field("description", &R::description),
                            field("pythonVersion", &R::python_version), field("packageNames", &R::package_names),
                            field("language", &R::language));

TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::DeleteCondaTemplatePayload, field("templateId", &R::template_id));
