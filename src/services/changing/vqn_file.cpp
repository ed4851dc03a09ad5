/*
 * Writes and reads the bundle format and holds the rules both directions share. render_vqn_file
 * checks the document, then puts description and marker lines ahead of the JSON. parse_vqn_file
 * looks for that marker first, so a foreign text is refused before its JSON is decoded, and then
 * runs the same assert_vqn_document_markers. The count limits stand apart in check_entry_counts,
 * which neither of them calls, so callers have to run it themselves.
 */
#include "services/changing/vqn_file.hpp"

#include <fmt/format.h>

#include "support/comment_header.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::changing::VqnEnvironmentEntry, field("envName", &R::env_name),
                            field("yaml", &R::yaml), field("sourcePlatform", &R::source_platform),
                            field("packageCount", &R::package_count), field("channels", &R::channels),
                            field("requestedOnly", &R::requested_only));

TESSELLAR_JSON_ARRAY_RECORD(tessellar::changing::VqnTemplateEntry, field("templateId", &R::template_id),
                            field("templateName", &R::template_name), field("content", &R::content),
                            field("packageCount", &R::package_count), field("pythonVersion", &R::python_version),
                            field("isCustom", &R::is_custom));

TESSELLAR_JSON_ARRAY_RECORD(tessellar::changing::VqnDocument, field("generatedBy", &R::generated_by),
                            field("exportFormat", &R::export_format), field("kind", &R::kind),
                            field("exportedAt", &R::exported_at), field("sourceMachineId", &R::source_machine_id),
                            field("environments", &R::environments), field("templates", &R::templates),
                            field("geeTasks", &R::gee_tasks));

namespace tessellar::changing {
namespace {

using error::AppError;

constexpr std::string_view kMarkerPrefix = "generated-by: Tessellar migration-format=";
constexpr std::string_view kMissingMarker =
    "仅支持由 Tessellar 导出的换机包（缺少 generated-by: Tessellar migration-format 标识）";

// Built on the same kMarkerPrefix that render_vqn_file writes, so the writer and the reader's
// strict form cannot drift apart.
constexpr support::MarkerSyntax kMarkerSyntax{
    .strict_prefix = kMarkerPrefix,
    .format_key = "migration-format=",
    .loose_default_version = kVqnFormatVersion,
};

using error::refuse;

// Anything but the lab kind gets the migration text. render_vqn_file has already refused unknown
// kinds, so that fallback serves device-migration alone.
std::string_view description_lines(std::string_view kind) {
  if (kind == kLabBundleKind) {
    return "# This file is a Tessellar lab sync bundle (.vqs).\n"
           "# Host it on your server for lab members to download.\n"
           "# It does not include personal GEE tasks.\n";
  }
  return "# This file is a Tessellar device migration bundle (.vqn).\n"
         "# It is UTF-8 JSON with a short comment header for recognition.\n";
}

}  // namespace

error::Result<std::string> render_vqn_file(const VqnDocument& document) {
  // Checked before any text is built, so a document whose markers parse_vqn_file would refuse is
  // not written.
  if (auto markers = assert_vqn_document_markers(document); !markers) return error::fail(std::move(markers.error()));
  std::string text(description_lines(document.kind));
  // For a device migration this gives "# generated-by: Tessellar migration-format=1" and "# kind:
  // device-migration", set between bare "#" lines.
  text += fmt::format("#\n# {}{}\n# kind: {}\n#\n", kMarkerPrefix, kVqnFormatVersion, document.kind);
  // Invalid UTF-8 in a text is written as U+FFFD, so writing the JSON cannot fail.
  text += support::dump_pretty(support::to_json(document));
  if (!text.ends_with('\n')) text += '\n';
  // JSON writes a CR inside a string as an escape, so this changes line ends and not the content
  // of a field.
  return support::normalize_line_ends(text);
}

error::Result<VqnDocument> parse_vqn_file(std::string_view text) {
  const auto lines = support::split_lines(text);
  const auto version = support::find_marker_version(lines, kMarkerSyntax);
  if (!version) return refuse(std::string(kMissingMarker));
  // The version is stated twice, in the comment header and as exportFormat in the JSON. This tests
  // the header, and assert_vqn_document_markers tests the other, so both must be 1.
  if (*version != kVqnFormatVersion) {
    return refuse(fmt::format("不支持的 .vqn 格式版本 {}（当前支持 {}）", *version, kVqnFormatVersion));
  }
  auto document = support::read_json<VqnDocument>(support::body_text(lines));
  if (!document) return refuse(fmt::format(".vqn JSON 解析失败: {}", document.error()));
  if (auto markers = assert_vqn_document_markers(*document); !markers) return error::fail(std::move(markers.error()));
  // The explicit move matters because *document is not a plain local name: without it the document
  // and all its entries would be copied.
  return std::move(*document);
}

// Stops at the first rule broken, in the order generatedBy, exportFormat, kind. The kind is
// compared exactly, letter case included.
error::Result<void> assert_vqn_document_markers(const VqnDocument& document) {
  if (document.generated_by != kVqnGeneratedBy) {
    return refuse(fmt::format("无效的 generatedBy（期望 {}）", kVqnGeneratedBy));
  }
  if (document.export_format != kVqnFormatVersion) {
    return refuse(fmt::format("不支持的 exportFormat {}（当前支持 {}）", document.export_format, kVqnFormatVersion));
  }
  if (document.kind == kLabBundleKind) {
    // Lab bundles are meant for public download, so a single personal task row refuses the whole
    // document.
    if (!document.gee_tasks.empty()) return refuse("实验室同步包不得包含 geeTasks（个人任务不可公开分发）");
    return {};
  }
  if (document.kind == kDeviceMigrationKind) return {};
  return refuse(
      fmt::format("无效的 kind（期望 {} 或 {}，收到 {}）", kDeviceMigrationKind, kLabBundleKind, document.kind));
}

std::string utc_now_secs_string() { return std::to_string(support::unix_seconds_now()); }

// A count equal to its limit passes: 64 environments are accepted, while 65 give "换机包环境数过多（65，上限
// 64）". Only the first limit exceeded is reported.
error::Result<void> check_entry_counts(const VqnDocument& document, std::string_view bundle_name) {
  const auto over = [bundle_name](std::string_view what, std::size_t count, std::size_t limit) {
    return error::fail(
        error::AppError::other(fmt::format("{}{}数过多（{}，上限 {}）", bundle_name, what, count, limit)));
  };
  if (document.environments.size() > kMaxBundleEnvironments) {
    return over("环境", document.environments.size(), kMaxBundleEnvironments);
  }
  if (document.templates.size() > kMaxBundleTemplates)
    return over("模版", document.templates.size(), kMaxBundleTemplates);
  if (document.gee_tasks.size() > kMaxBundleGeeTasks) {
    // The leading space sets the Latin letters apart from the Chinese bundle name put before them.
    return over(" GEE 任务", document.gee_tasks.size(), kMaxBundleGeeTasks);
  }
  return {};
}

}  // namespace tessellar::changing
