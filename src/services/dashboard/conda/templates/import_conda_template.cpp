/*
 * Turns the text of a .vqt template into a checked preview and, for an import, into a stored
 * custom template. Text given in the payload and text read from disk end in the same normalization
 * before parsing. The parsed document then passes a chain of checks that either refuse it or add
 * to the preview's warnings. Name and description come last in that chain, since they draw on the
 * cleaned locale maps and the source id. An import runs the whole chain again and only then
 * touches the database, so a refusal stores nothing.
 */
#include "services/dashboard/conda/templates/import_conda_template.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "db/text_rules.hpp"
#include "logs/logger.hpp"
#include "services/dashboard/conda/catalogue/geo_catalog.hpp"
#include "services/dashboard/conda/templates/vqt_file.hpp"
#include "support/file_read.hpp"
#include "support/json_record.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using error::AppError;

constexpr std::string_view kImportCondaTemplateLog = "import_conda_template";
// Counted on the list as the file gives it, before duplicates are merged.
constexpr std::size_t kMaxPackages = 128;
// Bytes, unlike the two limits below, which are compared with a character count.
constexpr std::size_t kMaxPackageNameBytes = 64;
constexpr std::size_t kMaxTemplateIdCharacters = 80;
constexpr std::size_t kMaxExportedAtCharacters = 64;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

using error::refuse;
// For trouble with the file itself (missing, unreadable); broken rules on its content or on the
// arguments go through refuse instead.
tl::unexpected<AppError> read_failure(std::string message) { return error::fail(AppError::io(std::move(message))); }

error::Result<std::string> normalize_vqt_text(std::string_view text) {
  // The mark goes first, otherwise it would be the first thing the parser meets and could hide
  // that the rest of the text is blank.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (support::trim_unicode(text).empty()) return refuse(".vqt 内容为空");
  // Text read from a file has passed this test already; for text given directly in the payload it
  // is the only one.
  if (text.find('\0') != std::string_view::npos) return refuse(".vqt 含有非法空字符");
  return support::normalize_line_ends(text);
}

// Repeats the empty and size tests on the bytes really read, because the file can shrink or grow
// after its size was taken. A file that grew shows up as 524,289 bytes, the most the caller reads,
// so the size in that message may be less than the file's real one.
error::Result<std::string> decode_vqt_bytes(std::string bytes) {
  if (bytes.empty()) return refuse(".vqt 文件为空");
  if (bytes.size() > kVqtFileByteLimit) {
    return refuse(fmt::format(".vqt 内容过大（{} 字节，上限 {}）", bytes.size(), kVqtFileByteLimit));
  }
  if (bytes.find('\0') != std::string::npos) return refuse(".vqt 含有非法空字节，不是有效文本");
  if (!support::is_valid_utf8(bytes)) return refuse(".vqt 必须为 UTF-8 编码（跨平台统一）");
  return bytes;
}

error::Result<std::string> read_vqt_file(std::string_view trimmed_path) {
  const auto argument = support::absolute_path_argument(trimmed_path);
  if (!argument) return refuse("filePath 必须是绝对路径");
  const fs::path& path = *argument;
  const auto shown = support::path_text(path);
  std::error_code ec;
  // The error code is not looked at here: when the status can't be read, its type is not that of a
  // regular file, so the next test refuses it with the same message as a missing file. Symbolic
  // links are followed, so a link to a regular file passes.
  const auto status = fs::status(path, ec);
  // A folder, a FIFO or a device behind the name is no template file, and reading one may never end.
  if (!fs::is_regular_file(status)) return read_failure(fmt::format(".vqt 文件不存在: {}", shown));
  // Compared in lower case, so "Geo.VQT" is accepted like "geo.vqt".
  if (support::to_ascii_lower(path.extension().string()) != ".vqt") {
    return refuse(fmt::format("仅支持 .{} 模版文件（收到 {}）", "vqt", shown));
  }
  const auto size = fs::file_size(path, ec);
  if (ec) return read_failure(fmt::format("无法读取 .vqt 元数据 {}: {}", shown, ec.message()));
  if (size == 0) return refuse(".vqt 文件为空");
  // Refuses a large file by its recorded size before any of it is loaded.
  if (size > kVqtFileByteLimit) {
    return refuse(fmt::format(".vqt 文件过大（{} 字节，上限 {}）", size, kVqtFileByteLimit));
  }
  // One byte beyond the limit shows a file that grew since its size was read.
  auto bytes = support::read_file_prefix(path, kVqtFileByteLimit + 1);
  if (!bytes) return read_failure(fmt::format("读取 .vqt 失败 {}: {}", shown, bytes.error().message()));
  return decode_vqt_bytes(std::move(*bytes));
}

bool is_ascii_id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The id is kept for tracing, yet held to ASCII letters, digits, "-" and "_". Path pieces such as
// "a/b" or ".." would fail that last test too; testing them earlier only gives them a message of
// their own. An empty id passes this function, as there is no character to object to.
error::Result<std::string> check_source_id(std::string_view id) {
  const auto trimmed = support::trim_unicode(id);
  if (db::count_characters(trimmed) > kMaxTemplateIdCharacters) return refuse("template.id 过长");
  if (contains_control_chars(trimmed) || trimmed.find_first_of("/\\") != std::string_view::npos ||
      trimmed.find("..") != std::string_view::npos) {
    return refuse("template.id 含有非法字符或路径片段");
  }
  if (!std::all_of(trimmed.begin(), trimmed.end(), is_ascii_id_character)) {
    return refuse("template.id 仅允许 ASCII 字母数字、连字符与下划线");
  }
  return std::string(trimmed);
}

// Keys and values trimmed; a value with a control character is refused; an empty map counts
// as none.
error::Result<std::optional<LocaleMap>> sanitize_i18n_map(const std::optional<LocaleMap>& map, std::string_view label) {
  // No map is a valid outcome, not a failure; the label only serves the refusal text.
  if (!map) return std::nullopt;
  LocaleMap cleaned;
  for (const auto& [key, value] : *map) {
    const auto trimmed_key = support::trim_unicode(key);
    const auto trimmed_value = support::trim_unicode(value);
    if (contains_control_chars(trimmed_value)) {
      return refuse(fmt::format(".vqt {}[{}] 含有控制字符", label, trimmed_key));
    }
    // Two keys that differ only in outer spaces fall together here, and the one visited later
    // wins. Blank values stay in the map; pick_from_i18n steps over them when it chooses a text.
    cleaned.insert_or_assign(std::string(trimmed_key), std::string(trimmed_value));
  }
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

// Checks that the export time is present, short and free of control characters, but does not read
// it as a date; the trimmed text is passed on as it stands.
error::Result<std::string> check_exported_at(std::string_view exported_at) {
  const auto trimmed = support::trim_unicode(exported_at);
  if (trimmed.empty()) return refuse(".vqt 缺少 exportedAt");
  if (db::count_characters(trimmed) > kMaxExportedAtCharacters || contains_control_chars(trimmed)) {
    return refuse(".vqt 的 exportedAt 非法");
  }
  return std::string(trimmed);
}

// The reader has checked the version already; this keeps its first two dot-separated parts.
error::Result<std::string> normalize_import_python_version(std::string_view version) {
  const auto trimmed = support::trim_unicode(version);
  if (contains_control_chars(trimmed)) return refuse("Python 版本无效");
  return python_major_minor(trimmed);
}

// Expects a trimmed name and accepts a bare package name only: "numpy=1.26" fails on "=",
// "conda-forge::numpy" on ":". The narrower tests come first so that the message names the actual
// problem, and is_safe_search_query has the last word on what they let through, an empty name
// included.
error::Result<void> check_import_package_name(std::string_view name) {
  if (contains_control_chars(name)) return refuse(fmt::format("包名含有控制字符: {}", name));
  if (name.find_first_of("/\\=:@ \t") != std::string_view::npos) {
    return refuse(fmt::format("包名不合法（禁止路径 / 版本钉 / 通道前缀）: {}", name));
  }
  if (name.starts_with('-') || name.starts_with('.')) return refuse(fmt::format("包名不合法: {}", name));
  if (name.size() > kMaxPackageNameBytes) return refuse(fmt::format("包名过长: {}", name));
  if (!is_safe_search_query(name)) return refuse(fmt::format("包名非法（仅允许字母数字与 ._-）: {}", name));
  return {};
}

// Gives the names in order of first appearance, without duplicates. One bad name refuses the whole
// list, while duplicates and names outside the catalogue only add a warning.
error::Result<std::vector<std::string>> canonicalize_import_packages(const std::vector<std::string>& names,
                                                                     std::vector<std::string>& warnings) {
  if (names.size() > kMaxPackages) return refuse(fmt::format("包数量过多（{}，上限 {}）", names.size(), kMaxPackages));
  std::vector<std::string> canonical;
  for (const auto& given : names) {
    const auto name = support::trim_unicode(given);
    if (auto checked = check_import_package_name(name); !checked) return error::fail(std::move(checked.error()));
    const CatalogPackage* package = find_catalog_package(name);
    // Spelling is settled before the duplicate test, so names that differ only in case are merged.
    // With "Foo" and "foo", neither in the catalogue, the first is kept as "foo" with a
    // not-in-catalogue warning and the second is dropped with a duplicate warning.
    auto spelled = package != nullptr ? package->name : support::to_ascii_lower(name);
    if (std::find(canonical.begin(), canonical.end(), spelled) != canonical.end()) {
      warnings.push_back(fmt::format("重复包已去重: {}", spelled));
      continue;
    }
    // Placed after the duplicate test, so an unlisted name is reported once however often it
    // occurs.
    if (package == nullptr) warnings.push_back(fmt::format("未在精选目录中: {}（将按 conda-forge 包名保留）", spelled));
    canonical.push_back(std::move(spelled));
  }
  return canonical;
}

// The locale's entry, then zh-CN, en-US and zh-HK, each matched exactly and not blank; else the
// trimmed plain text. Unlike the listing's pick, no other entry of the map is tried.
std::string pick_from_i18n(const std::optional<LocaleMap>& map, TemplateLocale locale, std::string_view plain) {
  if (map) {
    // The locale's own code may come up twice in this list; the second look finds the same missing
    // or blank entry and changes nothing. For en-US with a blank en-US entry and a filled zh-CN
    // one, the zh-CN text is returned.
    for (const auto code :
         {locale.code(), std::string_view("zh-CN"), std::string_view("en-US"), std::string_view("zh-HK")}) {
      const auto found = map->find(std::string(code));
      if (found == map->end()) continue;
      if (const auto text = support::trim_unicode(found->second); !text.empty()) return std::string(text);
    }
  }
  return std::string(support::trim_unicode(plain));
}

// The map with an entry for the locale added when it has none under exactly that code.
LocaleMap ensure_i18n_contains(const std::optional<LocaleMap>& map, TemplateLocale locale, std::string_view text) {
  LocaleMap out = map.value_or(LocaleMap{});
  out.try_emplace(std::string(locale.code()), support::trim_unicode(text));
  return out;
}

// How the name or the description of the new template is chosen and limited.
struct TextRule {
  // In characters, after trimming. Applies to an override only; a text picked from the file is not
  // measured against it.
  std::size_t override_limit;
  // This and the next field are the complete refusal messages.
  std::string_view too_long;
  std::string_view has_control;
};

// The messages spell out the ranges 1–64 and 1–500 by hand, so a change to either limit constant
// needs its message changed as well.
constexpr TextRule kNameRule{kVqtNameLimit, "模版名称无效（1–64 个字符）", "模版名称含有控制字符"};
constexpr TextRule kDescriptionRule{kVqtDescriptionLimit, "简介无效（1–500 个字符）", "模版简介含有控制字符"};

// A non-blank override, trimmed and limited, else the locale's pick from the file's texts.
error::Result<std::string> resolve_import_text(const std::optional<std::string>& override_text,
                                               const std::optional<LocaleMap>& map, TemplateLocale locale,
                                               std::string_view original, const TextRule& rule) {
  // A missing override becomes an empty view and so counts the same as a blank one: both fall back
  // to the file's text.
  const auto trimmed_override = support::trim_unicode(override_text ? *override_text : std::string_view());
  const bool overridden = !trimmed_override.empty();
  if (overridden && db::count_characters(trimmed_override) > rule.override_limit) {
    return refuse(std::string(rule.too_long));
  }
  auto text = overridden ? std::string(trimmed_override) : pick_from_i18n(map, locale, original);
  // Tested on the final text whichever source it came from; the file's plain name and description
  // have had no such test in this chain before.
  if (contains_control_chars(text)) return refuse(std::string(rule.has_control));
  return text;
}

// Needs the preview's names, original name and source id filled in beforehand. Adds a warning when
// the file's own text gives nothing better than the id, as with id "my_env" and name "my_env"; an
// override equal to the id is taken as intended and draws none.
error::Result<std::string> resolve_import_name(const std::optional<std::string>& name_override,
                                               const ParseVqtResult& preview, TemplateLocale locale,
                                               std::vector<std::string>& warnings) {
  auto name = resolve_import_text(name_override, preview.names, locale, preview.original_name, kNameRule);
  const bool overridden = name_override && !support::trim_unicode(*name_override).empty();
  if (name && !overridden && *name == preview.source_template_id) {
    warnings.push_back(
        fmt::format("导入名称与源 id「{}」相同，建议用 nameOverride 改为可读名称", preview.source_template_id));
  }
  return name;
}

}  // namespace

error::Result<std::string> load_vqt_text(const std::optional<std::string>& vqt_text,
                                         const std::optional<std::string>& file_path) {
  // A blank text does not count as given, so the file path still gets its turn; when both are
  // filled, the file is never opened.
  if (vqt_text && !support::trim_unicode(*vqt_text).empty()) return normalize_vqt_text(*vqt_text);
  if (file_path) {
    if (const auto trimmed = support::trim_unicode(*file_path); !trimmed.empty()) {
      auto text = read_vqt_file(trimmed);
      if (!text) return text;
      return normalize_vqt_text(*text);
    }
  }
  return refuse("请提供 vqtText 或 filePath");
}

// Builds the preview step by step and returns at the first refusal, dropping the warnings gathered
// so far. The order matters: the source id, original texts and cleaned maps must be in the preview
// before the name and description are resolved from them.
error::Result<ParseVqtResult> sanitize_imported_vqt(std::string_view text,
                                                    const std::optional<std::string>& name_override,
                                                    const std::optional<std::string>& description_override,
                                                    const std::optional<std::string>& language) {
  auto document = parse_vqt_file(text);
  if (!document) return error::fail(std::move(document.error()));
  // A reference into the parsed document, which therefore has to live until the end of the
  // function.
  const auto& body = document->template_body;
  // Used for the package details, the choice of texts and the map entries added below; zh-CN when
  // the caller names no language.
  const auto locale = TemplateLocale::parse(language.value_or("zh-CN"));

  ParseVqtResult preview;
  auto source_id = check_source_id(body.id);
  if (!source_id) return error::fail(std::move(source_id.error()));
  preview.source_template_id = std::move(*source_id);
  preview.original_name = support::trim_unicode(body.name);
  preview.original_description = support::trim_unicode(body.description);
  auto names = sanitize_i18n_map(body.names, "names");
  if (!names) return error::fail(std::move(names.error()));
  auto descriptions = sanitize_i18n_map(body.descriptions, "descriptions");
  if (!descriptions) return error::fail(std::move(descriptions.error()));
  preview.names = std::move(*names);
  preview.descriptions = std::move(*descriptions);
  auto exported_at = check_exported_at(document->exported_at);
  if (!exported_at) return error::fail(std::move(exported_at.error()));
  auto python_version = normalize_import_python_version(body.python_version);
  if (!python_version) return error::fail(std::move(python_version.error()));
  // Package warnings go straight into the preview, so they come before the one about the name.
  auto package_names = canonicalize_import_packages(body.package_names, preview.warnings);
  if (!package_names) return error::fail(std::move(package_names.error()));

  for (const auto& name : *package_names) {
    preview.packages.push_back(resolve_package(name, locale));
    // Sums over the merged list, so a package named twice in the file is counted once: 10.5 and
    // 4.0 MB give 14.5 however often either is repeated.
    preview.total_size_mb += preview.packages.back().size_mb;
  }
  preview.package_count = static_cast<std::uint32_t>(preview.packages.size());
  auto name = resolve_import_name(name_override, preview, locale, preview.warnings);
  if (!name) return error::fail(std::move(name.error()));
  auto description = resolve_import_text(description_override, preview.descriptions, locale,
                                         preview.original_description, kDescriptionRule);
  if (!description) return error::fail(std::move(description.error()));
  // Only now may the maps gain an entry: the texts above had to be picked from what the file
  // itself held. The strings are moved into the preview after this, since both calls still read
  // them.
  preview.names = ensure_i18n_contains(preview.names, locale, *name);
  preview.descriptions = ensure_i18n_contains(preview.descriptions, locale, *description);
  preview.name = std::move(*name);
  preview.description = std::move(*description);
  preview.python_version = std::move(*python_version);
  preview.package_names = std::move(*package_names);
  preview.generated_by = document->generated_by;
  preview.kind = document->kind;
  // Taken from the constant, not from the document.
  preview.export_format = kVqtFormatVersion;
  preview.exported_at = std::move(*exported_at);
  preview.source_is_custom = body.is_custom;
  // Set on the only successful way out, so a returned preview always carries true; a failed check
  // yields an error instead of a preview with false.
  preview.ready_to_import = true;
  return preview;
}

error::Result<ParseVqtResult> parse_conda_template_vqt(const ParseVqtPayload& payload) {
  auto text = load_vqt_text(payload.vqt_text, payload.file_path);
  if (!text) return error::fail(std::move(text.error()));
  return sanitize_imported_vqt(*text, payload.name_override, payload.description_override, payload.language);
}

// Takes nothing over from an earlier preview: a file path is read again, so a file edited in
// between is imported as it is now, or refused.
error::Result<ImportVqtResult> import_conda_template(db::Connection& conn, const ImportVqtPayload& payload) {
  auto preview = parse_conda_template_vqt(payload);
  if (!preview) return error::fail(std::move(preview.error()));
  // The first use of the connection; the checks are over by this point.
  auto stored = create_conda_template_from_import(conn, preview->name, preview->description, preview->python_version,
                                                  preview->package_names, preview->names, preview->descriptions,
                                                  payload.language);
  if (!stored) return error::fail(std::move(stored.error()));
  // Has to precede the return, which moves the stored summary and the source id away.
  logs::info(kImportCondaTemplateLog, "已导入模版 source_id={} new_id={} name={} packages={}",
             preview->source_template_id, stored->id, stored->name.value_or(""), stored->package_count);
  return ImportVqtResult{
      .template_summary = std::move(*stored),
      .warnings = std::move(preview->warnings),
      .source_template_id = std::move(preview->source_template_id),
  };
}

}  // namespace tessellar::conda

// The quoted keys are what callers send and receive, so a member can be renamed freely while a key
// cannot.
TESSELLAR_JSON_RECORD(tessellar::conda::ParseVqtPayload, field("filePath", &R::file_path),
                      field("vqtText", &R::vqt_text), field("nameOverride", &R::name_override),
                      field("descriptionOverride", &R::description_override), field("language", &R::language));

// The import reads the same five keys; only its name in refusals differs.
TESSELLAR_JSON_RECORD(tessellar::conda::ImportVqtPayload,
                      tessellar::support::JsonRecord<tessellar::conda::ParseVqtPayload>::fields);

TESSELLAR_JSON_RECORD(tessellar::conda::ParseVqtResult, field("sourceTemplateId", &R::source_template_id),
                      field("sourceIsCustom", &R::source_is_custom), field("name", &R::name),
                      field("originalName", &R::original_name), field("description", &R::description),
                      field("originalDescription", &R::original_description), field("names", &R::names),
                      field("descriptions", &R::descriptions), field("pythonVersion", &R::python_version),
                      field("packageNames", &R::package_names), field("packages", &R::packages),
                      field("packageCount", &R::package_count), field("totalSizeMb", &R::total_size_mb),
                      field("generatedBy", &R::generated_by), field("kind", &R::kind),
                      field("exportFormat", &R::export_format), field("exportedAt", &R::exported_at),
                      field("warnings", &R::warnings), field("readyToImport", &R::ready_to_import));

// The key "template" is a C++ keyword, hence the different member name.
TESSELLAR_JSON_RECORD(tessellar::conda::ImportVqtResult, field("template", &R::template_summary),
                      field("warnings", &R::warnings), field("sourceTemplateId", &R::source_template_id));
