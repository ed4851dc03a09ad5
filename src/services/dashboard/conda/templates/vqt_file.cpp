/*
 * Converts environment templates to commented JSON text and back. Reading runs in stages, each
 * relying on the one before: find the marker in the comment header, compare its version, decode
 * the rest as JSON, check the document's own markers, then check the template's fields. The first
 * rule that fails ends the read with its message. The functions keep no state between calls.
 */
#include "services/dashboard/conda/templates/vqt_file.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "db/text_rules.hpp"
#include "services/dashboard/conda/templates/conda_template.hpp"
#include "support/comment_header.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"

// The quoted keys are the file format: changing one breaks the match with files already exported,
// while the member behind it can be renamed freely.
TESSELLAR_JSON_LOCAL_ARRAY_RECORD(tessellar::conda::VqtTemplateBody, field("id", &R::id), field("name", &R::name),
                                  field("description", &R::description), field("names", &R::names),
                                  field("descriptions", &R::descriptions), field("pythonVersion", &R::python_version),
                                  field("isCustom", &R::is_custom), field("packageNames", &R::package_names));

// The key "template" is a C++ keyword, so the member behind it has another name.
TESSELLAR_JSON_LOCAL_ARRAY_RECORD(tessellar::conda::VqtDocument, field("generatedBy", &R::generated_by),
                                  field("exportFormat", &R::export_format), field("kind", &R::kind),
                                  field("exportedAt", &R::exported_at), field("template", &R::template_body));

namespace tessellar::conda {
namespace {

using error::AppError;

// Shared by writer and reader, so a rendered header is recognised when it is read again. It ends
// in "=" because the version follows directly, as in "template-format=1".
constexpr std::string_view kMarkerPrefix = "generated-by: Tessellar template-format=";
constexpr std::string_view kMissingMarker =
    "仅支持由 Tessellar 导出的模版文件（缺少 generated-by: Tessellar template-format 标识）";

using error::refuse;

constexpr support::MarkerSyntax kMarkerSyntax{
    .strict_prefix = kMarkerPrefix,
    .format_key = "template-format=",
    .loose_default_version = kVqtFormatVersion,
};

bool is_blank_text(std::string_view text) { return support::trim_unicode(text).empty(); }

// Both maps are optional, so an absent one passes, and so does an empty one. The limit applies to
// values; keys are only refused when blank.
error::Result<void> check_map(const std::optional<LocaleMap>& map, std::string_view label, std::size_t limit) {
  if (!map) return {};
  for (const auto& [key, value] : *map) {
    if (is_blank_text(key) || is_blank_text(value)) return refuse(fmt::format(".vqt {} 含有空键或空值", label));
    if (db::count_characters(value) > limit) return refuse(fmt::format("{}[{}] 过长", label, key));
  }
  return {};
}

// The order of the checks decides which message a user sees when several rules are broken.
error::Result<void> check_template(const VqtTemplateBody& body) {
  if (is_blank_text(body.id)) return refuse(".vqt 缺少 template.id");
  if (is_blank_text(body.name)) return refuse(".vqt 缺少 template.name");
  if (is_blank_text(body.description)) return refuse(".vqt 缺少 template.description");
  // The stored texts are counted untrimmed, so outer spaces use up the limit. A name of 64
  // characters passes and one of 65 is refused.
  if (db::count_characters(body.name) > kVqtNameLimit ||
      db::count_characters(body.description) > kVqtDescriptionLimit) {
    return refuse("模版标题或简介超出长度限制");
  }
  if (auto checked = check_map(body.names, "names", kVqtNameLimit); !checked) return checked;
  if (auto checked = check_map(body.descriptions, "descriptions", kVqtDescriptionLimit); !checked) return checked;
  // Only the verdict counts here; the normalized text is dropped, so "3.11.4" is accepted and
  // stays "3.11.4" in the document.
  if (auto version = normalize_python_version(body.python_version); !version) {
    return error::fail(std::move(version.error()));
  }
  if (body.package_names.empty()) return refuse(".vqt 的 packageNames 不能为空");
  for (const auto& name : body.package_names) {
    const auto trimmed = support::trim_unicode(name);
    if (trimmed.empty()) return refuse(".vqt 含有空包名");
    // "numpy==1.26" is refused for its "=" and "./pkg" for its slash. Trimming serves the check
    // alone; the list keeps the name as written.
    if (trimmed.find_first_of("/\\=") != std::string_view::npos) {
      return refuse(fmt::format("包名不合法（禁止路径或版本钉死）: {}", trimmed));
    }
  }
  return {};
}

}  // namespace

std::string render_vqt_text(const VqtDocument& document) {
  std::string text = fmt::format(
      "# This file is a Tessellar Conda template (.vqt).\n"
      "# It is UTF-8 JSON with a short comment header for recognition.\n"
      "#\n"
      "# {}{}\n"
      "# kind: conda-template\n"
      "#\n",
      kMarkerPrefix, kVqtFormatVersion);
  text += support::dump_pretty(support::to_json(document));
  // Added only when the JSON text lacks one, so the file does not gain a blank last line.
  if (!text.ends_with('\n')) text += '\n';
  return support::normalize_line_ends(text);
}

error::Result<VqtDocument> parse_vqt_file(std::string_view text) {
  const auto lines = support::split_lines(text);
  // Looked for before any decoding, so a file from elsewhere gets the missing-marker message, not
  // a JSON error.
  const auto version = support::find_marker_version(lines, kMarkerSyntax);
  if (!version) return refuse(std::string(kMissingMarker));
  // Must precede decoding: a later format might not fit these records, and its user should read
  // about the version.
  if (*version != kVqtFormatVersion) {
    return refuse(fmt::format("不支持的 .vqt 格式版本 {}（当前支持 {}）", *version, kVqtFormatVersion));
  }
  auto document = support::read_json<VqtDocument>(support::body_text(lines));
  if (!document) return refuse(fmt::format(".vqt JSON 解析失败: {}", document.error()));
  if (auto markers = assert_vqt_document_markers(*document); !markers) return error::fail(std::move(markers.error()));
  if (auto checked = check_template(document->template_body); !checked) return error::fail(std::move(checked.error()));
  return std::move(*document);
}

error::Result<void> assert_vqt_document_markers(const VqtDocument& document) {
  if (document.generated_by != kVqtGeneratedBy) {
    return refuse(fmt::format("无效的 generatedBy（期望 {}）", kVqtGeneratedBy));
  }
  if (document.export_format != kVqtFormatVersion) {
    return refuse(fmt::format("不支持的 exportFormat {}（当前支持 {}）", document.export_format, kVqtFormatVersion));
  }
  if (document.kind != kVqtKind) return refuse(fmt::format("无效的 kind（期望 {}）", kVqtKind));
  return {};
}

bool contains_control_chars(std::string_view text) {
  // Tests code points, not bytes: "一" is E4 B8 80 in UTF-8, and its last byte would fall into the
  // 7F to 9F range.
  const auto characters = support::characters(text);
  return std::any_of(characters.begin(), characters.end(), [](const support::Character& character) {
    const char32_t c = character.code_point;
    return (c <= 0x1F && c != U'\t' && c != U'\n' && c != U'\r') || (c >= 0x7F && c <= 0x9F);
  });
}

std::string python_major_minor(std::string_view version) {
  const auto first_dot = version.find('.');
  if (first_dot == std::string_view::npos) return std::string(version);
  const auto rest = version.substr(first_dot + 1);
  return fmt::format("{}.{}", version.substr(0, first_dot), rest.substr(0, rest.find('.')));
}

error::Result<std::string> normalize_python_version(std::string_view text) {
  const auto trimmed = support::trim_unicode(text);
  // The match is exact after shortening: "3.12.1" gives "3.12", while "3.9" and "3.12rc1" are
  // refused.
  auto candidate = python_major_minor(trimmed);
  if (std::find(kTemplatePythonVersions.begin(), kTemplatePythonVersions.end(), candidate) ==
      kTemplatePythonVersions.end()) {
    return refuse(fmt::format("Python 版本仅支持 {}（收到 {}）", "3.10 / 3.11 / 3.12", trimmed));
  }
  return candidate;
}

}  // namespace tessellar::conda
