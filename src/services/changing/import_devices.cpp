/*
 * Turns a bundle given as text or as a file path into a preview, or into the first refusal met on
 * the way. parse_devices_vqn drives the steps: read_input picks the source and yields normalised
 * text with a byte count, parse_vqn_file builds the document, check_document adds this reader's
 * own rules, and the validate functions turn the nested entries into previews. The warnings list
 * starts in document_warnings and is handed on to those validators. Size is checked before parsing
 * because parse_vqn_file has no limit of its own.
 */
#include "services/changing/import_devices.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "services/changing/machine_id.hpp"
#include "services/changing/vqn_file.hpp"
#include "support/file_read.hpp"
#include "support/json_record.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::changing::ParseDevicesVqnPayload, field("filePath", &R::file_path),
                            field("vqnText", &R::vqn_text));

TESSELLAR_JSON_RECORD(tessellar::changing::ParseDevicesVqnResult, field("generatedBy", &R::generated_by),
                      field("kind", &R::kind), field("exportFormat", &R::export_format),
                      field("exportedAt", &R::exported_at), field("sourceMachineId", &R::source_machine_id),
                      field("environmentCount", &R::environment_count), field("templateCount", &R::template_count),
                      field("geeTaskCount", &R::gee_task_count), field("environments", &R::environments),
                      field("templates", &R::templates), field("geeTasks", &R::gee_tasks),
                      field("warnings", &R::warnings), field("readyToImport", &R::ready_to_import),
                      field("sourceBytes", &R::source_bytes));

namespace tessellar::changing {
namespace {

namespace fs = std::filesystem;
using error::AppError;

constexpr std::string_view kImportDevicesLog = "import_devices";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

using error::refuse;

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The byte count travels beside the text because normalising can shorten it: a leading mark takes
// three bytes with it and a CR LF becomes one LF.
struct BundleText {
  std::string text;  // normalised
  std::uint64_t source_bytes = 0;
};

// The cap applies after normalising here, so a text slightly above 33,554,432 bytes still passes
// if dropping its mark or its CRs brings it down to the limit. read_file_input measures the raw
// bytes instead.
error::Result<BundleText> read_text_input(std::string_view given) {
  auto text = normalize_vqn_text(given);
  if (!text) return error::fail(std::move(text.error()));
  if (text->size() > kMaxBundleBytes) {
    return refuse(fmt::format(".vqn 内容过大（{} 字节，上限 {}）", text->size(), kMaxBundleBytes));
  }
  // Taken before the move below: the braces are evaluated left to right, so text->size() there
  // would read a string already moved from.
  const auto size = text->size();
  return BundleText{std::move(*text), size};
}

// The order of the checks decides which message is given: link, unreadable, directory, other
// non-regular file, extension, size, then the content itself.
error::Result<BundleText> read_file_input(std::string_view path_text) {
  const auto argument = support::absolute_path_argument(path_text);
  if (!argument) return refuse("filePath 必须是绝对路径");
  const fs::path& path = *argument;
  // Opened once without following a link, then checked and read through that descriptor: the
  // path is never looked up again, so it cannot be swapped for a link between check and read.
  const support::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // With O_NOFOLLOW, open fails with ELOOP when the last path component is a link. errno has to be
  // tested here, before another call can overwrite it.
  if (!file.valid() && errno == ELOOP) return refuse("拒绝通过符号链接读取换机包（安全策略）");
  struct stat entry {};
  // The short circuit keeps fstat away from an invalid descriptor, and errno then belongs to
  // whichever of open and fstat failed.
  if (!file.valid() || ::fstat(file.get(), &entry) != 0) {
    return error::fail(AppError::io(fmt::format("无法读取 .vqn 元数据 {}: {}", path_text, system_text(errno))));
  }
  if (S_ISDIR(entry.st_mode)) return refuse(fmt::format("filePath 指向目录而非文件: {}", path_text));
  // A FIFO or a device ends here. O_NONBLOCK on the open lets a FIFO without a writer get this far
  // instead of blocking in open.
  if (!S_ISREG(entry.st_mode)) return error::fail(AppError::io(fmt::format(".vqn 文件不存在或不可读: {}", path_text)));
  const auto extension = path.extension().string();
  // "a.VQN" passes because the extension is lower-cased. A file named just ".vqn" is refused,
  // since std::filesystem sees a leading dot as part of the stem and reports no extension.
  const bool is_vqn = support::is_valid_utf8(extension) && support::to_ascii_lower(extension) == ".vqn";
  if (!is_vqn) return refuse(fmt::format("仅支持 .{} 换机包（收到 {}）", "vqn", path_text));
  const auto size = static_cast<std::uint64_t>(entry.st_size);
  if (size == 0) return refuse(".vqn 文件为空");
  if (size > kMaxBundleBytes) return refuse(fmt::format(".vqn 文件过大（{} 字节，上限 {}）", size, kMaxBundleBytes));
  // One byte past the cap shows a file that grew after its size was read.
  auto bytes = support::read_open_file_prefix(file.get(), kMaxBundleBytes + 1);
  if (!bytes)
    return error::fail(AppError::io(fmt::format("读取 .vqn 失败 {}: {}", path_text, bytes.error().message())));
  // fstat's size can be out of date by now: a file truncated after that check yields no bytes
  // here.
  if (bytes->empty()) return refuse(".vqn 文件为空");
  if (bytes->size() > kMaxBundleBytes) {
    return refuse(fmt::format(".vqn 内容过大（{} 字节，上限 {}）", bytes->size(), kMaxBundleBytes));
  }
  // NUL is valid UTF-8, so the encoding check that follows would let it through.
  if (bytes->find('\0') != std::string::npos) return refuse(".vqn 含有非法空字节，不是有效文本");
  if (!support::is_valid_utf8(*bytes)) return refuse(".vqn 必须为 UTF-8 编码（跨平台统一）");
  auto text = normalize_vqn_text(*bytes);
  if (!text) return error::fail(std::move(text.error()));
  return BundleText{std::move(*text), bytes->size()};
}

// A whitespace-only vqnText counts as absent and falls back to filePath, but a non-blank one that
// is refused does not. The path is used trimmed, whereas the text is passed on as given.
error::Result<BundleText> read_input(const ParseDevicesVqnPayload& payload) {
  if (payload.vqn_text && !support::trim_unicode(*payload.vqn_text).empty()) return read_text_input(*payload.vqn_text);
  if (payload.file_path) {
    if (const auto path = support::trim_unicode(*payload.file_path); !path.empty()) return read_file_input(path);
  }
  return refuse("请提供 vqnText 或 filePath");
}

// Rules that parse_vqn_file leaves open. The blank check has to come first, because all_of is true
// for an empty range and an empty exportedAt would pass as digits. Trimming serves that check
// alone: "1700000000" is accepted, " 1700000000" and "-5" are refused.
error::Result<void> check_document(const VqnDocument& document) {
  if (support::trim_unicode(document.exported_at).empty()) return refuse("换机包缺少 exportedAt");
  if (!std::all_of(document.exported_at.begin(), document.exported_at.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return refuse(fmt::format("exportedAt 必须为 Unix 秒数字字符串（收到 {}）", document.exported_at));
  }
  return check_entry_counts(document, kMigrationBundleName);
}

// Nothing here refuses the bundle. When machine_identifier has no value the source cannot be
// compared, and no warning about it is added.
std::vector<std::string> document_warnings(const VqnDocument& document) {
  std::vector<std::string> warnings;
  const std::string recorded = document.source_machine_id.value_or("");
  const auto source = support::trim_unicode(recorded);
  if (source.empty()) {
    warnings.emplace_back("换机包未记录 sourceMachineId");
  } else if (const auto here = machine_identifier(); here && *here == source) {
    warnings.emplace_back("换机包来源于本机设备码；导入到本机通常无必要，请确认是否误选");
  }
  if (document.environments.empty() && document.templates.empty() && document.gee_tasks.empty()) {
    warnings.emplace_back("换机包不含环境、模版或 GEE 任务（空包仍可解析）");
  }
  return warnings;
}

}  // namespace

// The mark goes first so that a text holding nothing else is found blank. Trimming is used only
// for that test; the returned text keeps its outer whitespace.
error::Result<std::string> normalize_vqn_text(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (support::trim_unicode(text).empty()) return refuse(".vqn 内容为空");
  auto normalized = support::normalize_line_ends(text);
  if (normalized.find('\0') != std::string::npos) return refuse(".vqn 含有非法空字符");
  return normalized;
}

error::Result<ParseDevicesVqnResult> parse_devices_vqn(const ParseDevicesVqnPayload& payload) {
  auto input = read_input(payload);
  if (!input) return error::fail(std::move(input.error()));
  auto document = parse_vqn_file(input->text);
  if (!document) return error::fail(std::move(document.error()));
  if (auto checked = check_document(*document); !checked) return error::fail(std::move(checked.error()));

  auto warnings = document_warnings(*document);
  auto environments = validate_environments(document->environments, warnings);
  if (!environments) return error::fail(std::move(environments.error()));
  auto templates = validate_templates(document->templates, warnings);
  if (!templates) return error::fail(std::move(templates.error()));
  auto gee_tasks = validate_gee_tasks(document->gee_tasks, warnings);
  if (!gee_tasks) return error::fail(std::move(gee_tasks.error()));

  // The counts precede the lists in this initialiser, and designated initialisers run in order, so
  // size() is read while the vectors are still full. exportFormat can be the constant because
  // parse_vqn_file has refused other values, and readyToImport is true because a failed check has
  // already returned; warnings do not clear it.
  ParseDevicesVqnResult result{
      .generated_by = std::move(document->generated_by),
      .kind = std::move(document->kind),
      .export_format = kVqnFormatVersion,
      .exported_at = std::move(document->exported_at),
      .source_machine_id = std::move(document->source_machine_id),
      .environment_count = saturated_count(environments->size()),
      .template_count = saturated_count(templates->size()),
      .gee_task_count = saturated_count(gee_tasks->size()),
      .environments = std::move(*environments),
      .templates = std::move(*templates),
      .gee_tasks = std::move(*gee_tasks),
      .warnings = std::move(warnings),
      .ready_to_import = true,
      .source_bytes = input->source_bytes,
  };
  logs::info(kImportDevicesLog, "换机包解析通过 envs={} templates={} gee_tasks={} warnings={} bytes={}",
             result.environment_count, result.template_count, result.gee_task_count, result.warnings.size(),
             result.source_bytes);
  return result;
}

}  // namespace tessellar::changing
