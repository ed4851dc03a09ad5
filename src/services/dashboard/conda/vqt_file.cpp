/*
 * Writes an environment template as JSON under a "#" comment header and reads such text back. The
 * reader splits the text into views, takes the format version from the leading comments, joins the
 * remaining lines into the JSON body and decodes it through the two record descriptions below.
 * Markers and template fields are checked last, on the decoded document, and the first failure is
 * returned. The line views point into the caller's text, which must stay alive while they are
 * used. No state changes between calls.
 */
#include "services/dashboard/conda/vqt_file.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "db/text_rules.hpp"
#include "services/dashboard/conda/conda_template.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"

// The specialization has to be declared before the code below first converts this type, since C++
// does not allow specializing a template after it was implicitly instantiated.
template <>
struct tessellar::support::JsonRecord<tessellar::conda::VqtTemplateBody> {
  using R = tessellar::conda::VqtTemplateBody;
  static constexpr std::string_view name = "VqtTemplateBody";
  static constexpr bool accepts_array = true;
  // Each pair ties a key of the file to a member. The keys must stay as they are for exported
  // files to be read.
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("name", &R::name),
      field("description", &R::description),
      field("names", &R::names),
      field("descriptions", &R::descriptions),
      field("pythonVersion", &R::python_version),
      field("isCustom", &R::is_custom),
      field("packageNames", &R::package_names),
  };
};

template <>
struct tessellar::support::JsonRecord<tessellar::conda::VqtDocument> {
  using R = tessellar::conda::VqtDocument;
  static constexpr std::string_view name = "VqtDocument";
  static constexpr bool accepts_array = true;
  static constexpr auto fields = std::tuple{
      field("generatedBy", &R::generated_by), field("exportFormat", &R::export_format), field("kind", &R::kind),
      field("exportedAt", &R::exported_at),   field("template", &R::template_body),
  };
};

namespace tessellar::conda {
namespace {

using error::AppError;

// Printed in this mixed case by the writer, but compared in lower case by the reader, so a header
// whose capitals were changed is still found.
constexpr std::string_view kMarkerPrefix = "generated-by: Tessellar template-format=";
constexpr std::string_view kMissingMarker =
    "仅支持由 Tessellar 导出的模版文件（缺少 generated-by: Tessellar template-format 标识）";

tl::unexpected<AppError> refuse(std::string message) { return error::fail(AppError::other(std::move(message))); }

// The lines of the text split at LF, one CR right before the LF dropped; text after the last
// LF is a line only when it is not empty.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\nb" yields "a" and "b"; a text ending in LF yields no extra empty line, because nothing
  // is left after the prefix is removed.
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Needed to end the loop: npos + 1 wraps to 0, so the removal below would take nothing away
    // and the last line would repeat forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// An optional "+" and decimal digits, at most 4294967295.
std::optional<std::uint32_t> parse_version(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Tested after the sign is dropped, so a lone "+" is no version either.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, which keeps the sum far inside 64 bits: the largest value carried
    // on is 4294967295, and times ten plus nine is 42949672959. A digit string of any length
    // therefore cannot wrap into a valid version.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The format version named by the first marker line of the leading block of comment and blank
// lines; none when that block has no marker or a strict marker's version does not read.
std::optional<std::uint32_t> find_marker_version(const std::vector<std::string_view>& lines) {
  static const std::string strict_prefix = support::to_ascii_lower(kMarkerPrefix);
  constexpr std::string_view loose_prefix = "generated-by:";
  constexpr std::string_view format_key = "template-format=";
  for (const auto line : lines) {
    const auto content = support::trim_unicode_start(line);
    if (content.starts_with('#')) {
      const auto comment = support::to_ascii_lower(support::trim_unicode(content.substr(1)));
      // The strict form decides on its own: "template-format=1a" gives no version and does not
      // fall through to the lenient form below.
      if (comment.starts_with(strict_prefix)) {
        return parse_version(support::trim_unicode(std::string_view(comment).substr(strict_prefix.size())));
      }
      // The lenient form accepts other words around the name. "# Generated-By: tessellar desktop"
      // counts as format 1, and "# generated-by: Tessellar v2 template-format=2" as format 2; an
      // unreadable number here falls back to format 1.
      if (comment.starts_with(loose_prefix) && comment.find("tessellar") != std::string::npos) {
        const auto key = comment.find(format_key);
        if (key == std::string::npos) return kVqtFormatVersion;
        return parse_version(support::trim_unicode(std::string_view(comment).substr(key + format_key.size())))
            .value_or(kVqtFormatVersion);
      }
    } else if (!content.empty()) {
      // The first line of content closes the header, so marker text inside the JSON is never taken
      // for a marker.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Every line from the first that is neither blank nor a comment, joined with LF.
std::string body_text(const std::vector<std::string_view>& lines) {
  // Only the leading block is skipped; a later line starting with "#" stays in the body and
  // reaches the JSON reader. Without any content line the body is empty.
  const auto first = std::find_if(lines.begin(), lines.end(), [](std::string_view line) {
    const auto content = support::trim_unicode_start(line);
    return !content.empty() && !content.starts_with('#');
  });
  std::string body;
  for (auto line = first; line != lines.end(); ++line) {
    if (line != first) body += '\n';
    body.append(*line);
  }
  return body;
}

bool is_blank(std::string_view text) { return support::trim_unicode(text).empty(); }

// The label appears in the messages only, telling the user which of the two maps is at fault.
error::Result<void> check_map(const std::optional<LocaleMap>& map, std::string_view label, std::size_t limit) {
  if (!map) return {};
  for (const auto& [key, value] : *map) {
    if (is_blank(key) || is_blank(value)) return refuse(fmt::format(".vqt {} 含有空键或空值", label));
    if (db::count_characters(value) > limit) return refuse(fmt::format("{}[{}] 过长", label, key));
  }
  return {};
}

// The id must not be blank but has no length limit, unlike name and description. Package names
// come last, after the cheaper questions about the template itself.
error::Result<void> check_template(const VqtTemplateBody& body) {
  if (is_blank(body.id)) return refuse(".vqt 缺少 template.id");
  if (is_blank(body.name)) return refuse(".vqt 缺少 template.name");
  if (is_blank(body.description)) return refuse(".vqt 缺少 template.description");
  if (db::count_characters(body.name) > kVqtNameLimit ||
      db::count_characters(body.description) > kVqtDescriptionLimit) {
    return refuse("模版标题或简介超出长度限制");
  }
  if (auto checked = check_map(body.names, "names", kVqtNameLimit); !checked) return checked;
  if (auto checked = check_map(body.descriptions, "descriptions", kVqtDescriptionLimit); !checked) return checked;
  // The error is wrapped anew because the two results carry different value types; the shortened
  // version itself is not kept.
  if (auto version = normalize_python_version(body.python_version); !version) {
    return error::fail(std::move(version.error()));
  }
  if (body.package_names.empty()) return refuse(".vqt 的 packageNames 不能为空");
  for (const auto& name : body.package_names) {
    const auto trimmed = support::trim_unicode(name);
    if (trimmed.empty()) return refuse(".vqt 含有空包名");
    // Bare names only: "=" rules out "numpy=1.26" and also "numpy>=1.26", and the slashes rule out
    // paths on either kind of system.
    if (trimmed.find_first_of("/\\=") != std::string_view::npos) {
      return refuse(fmt::format("包名不合法（禁止路径或版本钉死）: {}", trimmed));
    }
  }
  return {};
}

}  // namespace

std::string render_vqt_text(const VqtDocument& document) {
  // Every header line starts with "#", which is what lets the reader skip the header and find the
  // first line of JSON. A line without it would be taken for the body.
  std::string text = fmt::format(
      "# This file is a Tessellar Conda template (.vqt).\n"
      "# It is UTF-8 JSON with a short comment header for recognition.\n"
      "#\n"
      "# {}{}\n"
      "# kind: conda-template\n"
      "#\n",
      kMarkerPrefix, kVqtFormatVersion);
  text += support::dump_pretty(support::to_json(document));
  if (!text.ends_with('\n')) text += '\n';
  // Done last so that it covers header and JSON alike. Line breaks inside JSON strings are written
  // as escapes and are not touched.
  return support::normalize_line_ends(text);
}

error::Result<VqtDocument> parse_vqt_file(std::string_view text) {
  const auto lines = split_lines(text);
  const auto version = find_marker_version(lines);
  if (!version) return refuse(std::string(kMissingMarker));
  // Compares the header's version; the exportFormat inside the JSON is held against the same
  // constant later, so both must name the current format.
  if (*version != kVqtFormatVersion) {
    return refuse(fmt::format("不支持的 .vqt 格式版本 {}（当前支持 {}）", *version, kVqtFormatVersion));
  }
  auto document = support::read_json<VqtDocument>(body_text(lines));
  if (!document) return refuse(fmt::format(".vqt JSON 解析失败: {}", document.error()));
  if (auto markers = assert_vqt_document_markers(*document); !markers) return error::fail(std::move(markers.error()));
  if (auto checked = check_template(document->template_body); !checked) return error::fail(std::move(checked.error()));
  // The local result has another error type than the one returned, so the document is moved out of
  // it instead of returning the result itself.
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
  const auto characters = support::characters(text);
  return std::any_of(characters.begin(), characters.end(), [](const support::Character& character) {
    const char32_t c = character.code_point;
    // TAB, LF and CR are let through, so multi-line text passes. DEL and the range up to U+009F
    // are caught by the second half.
    return (c <= 0x1F && c != U'\t' && c != U'\n' && c != U'\r') || (c >= 0x7F && c <= 0x9F);
  });
}

std::string python_major_minor(std::string_view version) {
  const auto first_dot = version.find('.');
  if (first_dot == std::string_view::npos) return std::string(version);
  const auto rest = version.substr(first_dot + 1);
  // "3.11.4" becomes "3.11" and "3.11" stays as it is: with no second dot, find gives npos and
  // substr takes the whole rest.
  return fmt::format("{}.{}", version.substr(0, first_dot), rest.substr(0, rest.find('.')));
}

error::Result<std::string> normalize_python_version(std::string_view text) {
  const auto trimmed = support::trim_unicode(text);
  auto candidate = python_major_minor(trimmed);
  // A bare "3" stays "3" and is refused, because the list is matched as whole texts.
  if (std::find(kTemplatePythonVersions.begin(), kTemplatePythonVersions.end(), candidate) ==
      kTemplatePythonVersions.end()) {
    return refuse(fmt::format("Python 版本仅支持 {}（收到 {}）", "3.10 / 3.11 / 3.12", trimmed));
  }
  return candidate;
}

}  // namespace tessellar::conda
