#pragma once

// The records of environment templates and of the package search, as the front end receives
// them, and the interface-language rule every template and package text follows.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/dashboard/conda/stored_custom_template.hpp"
#include "support/json_record.hpp"

namespace tessellar::conda {

// One of the five interface languages; zh-CN is the default.
struct TemplateLocale {
  enum Value { ZhCn, EnUs, ZhHk, EsEs, FrFr };
  Value value = ZhCn;

  // The trimmed text, matched exactly: "en", "en-US", "en_US" → en-US; "zh-HK", "zh_HK",
  // "zh-TW", "zh_TW" → zh-HK; "es", "es-ES", "es_ES" → es-ES; "fr", "fr-FR", "fr_FR" → fr-FR;
  // anything else → zh-CN.
  static TemplateLocale parse(std::string_view text);

  // "zh-CN", "en-US", "zh-HK", "es-ES" or "fr-FR".
  std::string_view code() const;

  bool operator==(const TemplateLocale&) const = default;
};

// The locales in their fixed fallback order.
inline constexpr std::array<TemplateLocale, 5> kTemplateLocales{
    TemplateLocale{TemplateLocale::ZhCn}, TemplateLocale{TemplateLocale::EnUs}, TemplateLocale{TemplateLocale::ZhHk},
    TemplateLocale{TemplateLocale::EsEs}, TemplateLocale{TemplateLocale::FrFr}};

// One package described in one interface language.
struct GeoPackageInfo {
  std::string name;
  std::string category_id;  // a catalogue category id, "uncategorized" outside the catalogue
  std::string category;     // the category's label
  double size_mb = 0.0;     // estimated; 0 without an estimate
  std::uint64_t size_bytes = 0;
  std::string description;
  std::string license;
  std::string source;        // "conda" or "pypi"
  bool recommended = false;  // a package of the curated catalogue
  bool confirmed = false;    // a catalogue hit or found on conda-forge
};

struct SearchGeoPackagesPayload {
  std::string query;
  std::optional<std::string> language;
  // The current volume; when given, conda-forge is searched as well.
  std::optional<std::string> volume_name;
};

// Only confirmed names. `online_error` is the internal reason conda-forge results are missing
// (or the query was refused); the front end picks its own wording by it.
struct SearchGeoPackagesResult {
  std::string query;
  std::vector<GeoPackageInfo> packages;
  bool online = false;
  std::optional<std::string> online_error;
  bool from_cache = false;
};

}  // namespace tessellar::conda

template <>
struct tessellar::support::JsonRecord<tessellar::conda::GeoPackageInfo> {
  using R = tessellar::conda::GeoPackageInfo;
  static constexpr std::string_view name = "GeoPackageInfo";
  static constexpr auto fields = std::tuple{
      field("name", &R::name),           field("categoryId", &R::category_id), field("category", &R::category),
      field("sizeMb", &R::size_mb),      field("sizeBytes", &R::size_bytes),   field("description", &R::description),
      field("license", &R::license),     field("source", &R::source),          field("recommended", &R::recommended),
      field("confirmed", &R::confirmed),
  };
};

template <>
struct tessellar::support::JsonRecord<tessellar::conda::SearchGeoPackagesPayload> {
  using R = tessellar::conda::SearchGeoPackagesPayload;
  static constexpr std::string_view name = "SearchGeoPackagesPayload";
  static constexpr bool accepts_array = true;
  static constexpr auto fields = std::tuple{
      field("query", &R::query),
      field("language", &R::language),
      field("volumeName", &R::volume_name),
  };
};

template <>
struct tessellar::support::JsonRecord<tessellar::conda::SearchGeoPackagesResult> {
  using R = tessellar::conda::SearchGeoPackagesResult;
  static constexpr std::string_view name = "SearchGeoPackagesResult";
  static constexpr auto fields = std::tuple{
      field("query", &R::query),          field("packages", &R::packages),
      field("online", &R::online),        field("onlineError", &R::online_error),
      field("fromCache", &R::from_cache),
  };
};
