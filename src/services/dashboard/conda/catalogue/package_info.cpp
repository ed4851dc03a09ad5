/*
 * Maps free-form language tags onto the five interface languages and back to one canonical code
 * each, and binds the package record's members to their JSON keys. Parsing has no failure result:
 * an empty or unknown tag ends as zh-CN, so callers need no error path.
 */
#include "services/dashboard/conda/catalogue/package_info.hpp"

#include "support/json_record.hpp"
#include "support/text.hpp"

namespace tessellar::conda {

TemplateLocale TemplateLocale::parse(std::string_view text) {
  const auto trimmed = support::trim_unicode(text);
  if (trimmed == "en" || trimmed == "en-US" || trimmed == "en_US") return {EnUs};
  if (trimmed == "zh-HK" || trimmed == "zh_HK" || trimmed == "zh-TW" || trimmed == "zh_TW") return {ZhHk};
  if (trimmed == "es" || trimmed == "es-ES" || trimmed == "es_ES") return {EsEs};
  if (trimmed == "fr" || trimmed == "fr-FR" || trimmed == "fr_FR") return {FrFr};
  return {ZhCn};
}

std::string_view TemplateLocale::code() const {
  switch (value) {
    case EnUs: return "en-US";
    case ZhHk: return "zh-HK";
    case EsEs: return "es-ES";
    case FrFr: return "fr-FR";
    // Breaking out lets zh-CN share the final return, which also gives a value outside the
    // enumeration a code.
    case ZhCn: break;
  }
  return "zh-CN";
}

}  // namespace tessellar::conda

// The keys are camelCase while the members are snake_case, so renaming a member leaves the JSON
// unchanged as long as its key stays.
TESSELLAR_JSON_RECORD(tessellar::conda::GeoPackageInfo, field("name", &R::name), field("categoryId", &R::category_id),
                      field("category", &R::category), field("sizeMb", &R::size_mb), field("sizeBytes", &R::size_bytes),
                      field("description", &R::description), field("license", &R::license), field("source", &R::source),
                      field("recommended", &R::recommended), field("confirmed", &R::confirmed));
