#pragma once

// The interface languages of every package and template text, and one package as the page shows it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/json_codec.hpp"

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

}  // namespace tessellar::conda

TESSELLAR_JSON_CODEC(tessellar::conda::GeoPackageInfo);
