/*
 * Makes one private environment the active one and opens a terminal for it, or takes its mark away
 * again. Both requests pass through checked_target, which turns the caller's name and interpreter
 * path into a checked prefix and the data root that holds the markers. Activation writes the new
 * markers, then removes those of the other data roots, and opens the terminal last. The marker
 * files are the only state shared between the calls; deactivation and the clean-up after a
 * deletion compare the marker's text with a name before removing anything.
 */
#include "services/dashboard/conda/environments/activate_env.hpp"

#include <system_error>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "services/dashboard/conda/discovery/detect_hardware.hpp"
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "services/dashboard/conda/environments/activated_terminal.hpp"
#include "services/dashboard/conda/environments/private_env_guard.hpp"
#include "support/file_read.hpp"
#include "support/file_write.hpp"
#include "support/json_record.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "toolchain/toolchain_paths.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::ActivateEnvPayload, field("envName", &R::env_name),
                            field("pythonPath", &R::python_path));

TESSELLAR_JSON_RECORD(tessellar::conda::ActivateEnvResult, field("success", &R::success),
                      field("envName", &R::env_name), field("prefix", &R::prefix), field("pythonPath", &R::python_path),
                      field("terminalOpened", &R::terminal_opened), field("terminalError", &R::terminal_error),
                      field("terminalFailure", &R::terminal_failure));

TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::DeactivateEnvPayload, field("envName", &R::env_name),
                            field("pythonPath", &R::python_path));

TESSELLAR_JSON_RECORD(tessellar::conda::DeactivateEnvResult, field("success", &R::success),
                      field("envName", &R::env_name), field("markersCleared", &R::markers_cleared));

TESSELLAR_JSON_RECORD(tessellar::conda::ActiveEnvRecord, field("envName", &R::env_name), field("prefix", &R::prefix),
                      field("pythonPath", &R::python_path));

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

// An environment the request names, every check passed.
struct ActivationTarget {
  std::string name;
  std::string python;  // trimmed
  fs::path prefix;     // canonical
  // Derived from the prefix, so the markers are looked for in the data root the environment
  // belongs to.
  fs::path data_root;
};

// Each step needs the one before: the name and interpreter give the prefix, the interpreter is
// then checked against that prefix, and the prefix gives the data root. Both callers are checked
// as EnvOperation::Activate, so deactivation obeys the same rules as activation; only the message
// for an empty interpreter path, python_missing, differs.
error::Result<ActivationTarget> checked_target(std::string_view requested_name, std::string_view requested_python,
                                               std::string_view python_missing) {
  auto name = validate_env_name(requested_name, EnvOperation::Activate);
  if (!name) return error::fail(std::move(name.error()));
  // Trimmed before the test for emptiness, so a path of nothing but spaces is refused as missing.
  const std::string python(support::trim_unicode(requested_python));
  if (python.empty()) return error::fail(error::AppError::conda(std::string(python_missing)));
  auto prefix = resolve_private_env_prefix(*name, python, EnvOperation::Activate);
  if (!prefix) return error::fail(std::move(prefix.error()));
  if (auto belongs = assert_python_belongs_to_prefix(python, *prefix, EnvOperation::Activate); !belongs) {
    return error::fail(std::move(belongs.error()));
  }
  auto data_root = tessellar_data_root_for_env_prefix(*prefix);
  if (!data_root) return error::fail(std::move(data_root.error()));
  return ActivationTarget{std::move(*name), python, std::move(*prefix), std::move(*data_root)};
}

// Absent markers are no error, and a failed removal is not reported to the caller. fs::remove
// deletes a link itself, not the file it points to.
void remove_markers(const fs::path& data_root) {
  std::error_code ignored;
  fs::remove(data_root / kActiveEnvMarker, ignored);
  fs::remove(data_root / kActiveEnvSnapshot, ignored);
}

tl::unexpected<error::AppError> write_failure(std::string_view what, const fs::path& file, const std::error_code& ec) {
  return error::fail(error::AppError::io(fmt::format("{} {}: {}", what, support::path_text(file), ec.message())));
}

// `.active_env`, then its snapshot, each renamed into place: a data root may come with links
// at these names, which are replaced and never written through.
error::Result<void> write_markers(const fs::path& data_root, const ActiveEnvRecord& record) {
  if (const auto ec = support::create_real_folder(data_root)) {
    return write_failure("无法创建 Tessellar 数据目录", data_root, ec);
  }
  const fs::path marker = data_root / kActiveEnvMarker;
  // The line feed is harmless to the later comparison, since clear_active_env_markers_if_matches
  // trims the content first.
  if (auto written = support::write_whole_file(marker, record.env_name + "\n"); !written) {
    return write_failure("写入激活标记失败", marker, written.error());
  }
  const fs::path snapshot = data_root / kActiveEnvSnapshot;
  // Indented by two spaces. The replace handler writes U+FFFD for bytes that are not valid UTF-8,
  // where the strict one would throw out of the activation.
  const std::string pretty = support::to_json(record).dump(2, ' ', false, support::Json::error_handler_t::replace);
  if (auto written = support::write_whole_file(snapshot, pretty); !written) {
    return write_failure("写入激活快照失败", snapshot, written.error());
  }
  return {};
}

std::string_view terminal_failure_word(TerminalFailureReason reason) {
  switch (reason) {
    case TerminalFailureReason::StartFiles: return "startFiles";
    case TerminalFailureReason::NoTerminal: return "noTerminal";
    case TerminalFailureReason::NotStarted: return "notStarted";
    case TerminalFailureReason::Failed: return "failed";
    // Leaves the switch for the return below, which also answers for a value outside the
    // enumeration. Without a default label the compiler can warn when a new reason has no word.
    case TerminalFailureReason::NoReport: break;
  }
  return "noReport";
}

}  // namespace

error::Result<ActivateEnvResult> activate_private_environment(const ActivateEnvPayload& payload) {
  auto target =
      checked_target(payload.env_name, payload.python_path, "pythonPath 不能为空，仅允许激活已确认的私有环境");
  if (!target) return error::fail(std::move(target.error()));
  std::error_code ec;
  // Follows links: a python that points to python3.11 in the same folder is recorded as the
  // latter. A failure here does not stop the activation.
  const fs::path interpreter = fs::canonical(target->python, ec);
  ActiveEnvRecord record{target->name, support::path_text(target->prefix),
                         ec ? target->python : support::path_text(interpreter)};
  // Written before the other roots are cleared, so a failed write returns with their markers
  // untouched.
  if (auto written = write_markers(target->data_root, record); !written) return error::fail(std::move(written.error()));
  clear_other_active_markers(target->data_root);

  // From here on the environment counts as activated: success stays true, and the branch below
  // changes only the three terminal fields.
  ActivateEnvResult result{true, record.env_name, record.prefix, record.python_path, true, std::nullopt, std::nullopt};
  if (auto opened = open_activated_terminal(target->prefix, target->name); !opened) {
    const std::string failure = error::display_text(opened.error().error);
    logs::warn("activate_env", "环境已激活，但拉起终端失败: {}", failure);
    result.terminal_opened = false;
    result.terminal_error = failure;
    result.terminal_failure = std::string(terminal_failure_word(opened.error().reason));
  }
  logs::info("activate_env", "已激活私有环境 name={} prefix={} python={} terminal_opened={}", result.env_name,
             result.prefix, result.python_path, result.terminal_opened);
  return result;
}

error::Result<DeactivateEnvResult> deactivate_private_environment(const DeactivateEnvPayload& payload) {
  auto target =
      checked_target(payload.env_name, payload.python_path, "pythonPath 不能为空，仅允许取消已确认的私有环境激活标记");
  if (!target) return error::fail(std::move(target.error()));
  // A missing marker, or one that names another environment, is no error; the request still
  // succeeds, with markers_cleared false.
  const bool cleared = clear_active_env_markers_if_matches(target->data_root, target->name);
  logs::info("activate_env", "已取消激活标记 name={} markers_cleared={}", target->name, cleared);
  // The name is moved out only now, after the log line has used it.
  return DeactivateEnvResult{true, std::move(target->name), cleared};
}

void clear_other_active_markers(const fs::path& keep) {
  // Both sides are resolved before comparing, so the kept root is recognised even when a candidate
  // reaches it through a link; otherwise the markers just written would be removed.
  const fs::path kept = support::canonical_or_same(keep);
  std::vector<fs::path> candidates{toolchain::tessellar_data_dir()};
  // When the scan fails, the boot data root is still dealt with; a disk without a resolvable data
  // root is passed over.
  if (const auto scanned = scan_disks()) {
    for (const auto& disk : scanned->disks) {
      if (auto root = resolve_volume_tessellar_dir_for_disk(disk)) candidates.push_back(std::move(*root));
    }
  }
  for (const auto& candidate : candidates) {
    if (!support::same_components(support::canonical_or_same(candidate), kept)) remove_markers(candidate);
  }
}

bool clear_active_env_markers_if_matches(const fs::path& data_root, std::string_view name) {
  const auto content = support::read_whole_file(data_root / kActiveEnvMarker);
  // The match is exact after trimming: a file holding "ml" and a line feed matches ml but not ML.
  // A marker that is unreadable or not valid UTF-8 matches nothing and is left in place.
  if (!content || !support::is_valid_utf8(*content) || support::trim_unicode(*content) != name) return false;
  remove_markers(data_root);
  return true;
}

void clear_active_env_markers_for_deleted_prefix(const fs::path& prefix, std::string_view name) {
  if (const auto data_root = tessellar_data_root_for_env_prefix(prefix)) {
    // The answer is dropped, because a marker naming another environment must simply stay.
    clear_active_env_markers_if_matches(*data_root, name);
  }
}

}  // namespace tessellar::conda
