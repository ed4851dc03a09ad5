/*
 * Turns the configured folder into paths, then reads and writes the settings document there as
 * JSON. A load clears leftovers, checks that the file exists, reads it as UTF-8 text and parses
 * it. A missing file and a failed parse both end in save_settings with default values, but only
 * the parse failure first renames the old file. No state is kept between calls, so each load or
 * save works from the paths in ConfigManager and the disk as it is then.
 */
#include "config/manager.hpp"

#include <system_error>

#include "logs/logger.hpp"
#include "support/atomic_file.hpp"
#include "support/expected.hpp"
#include "support/file_read.hpp"
#include "support/json_record.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace tessellar::config {
namespace {

namespace fs = std::filesystem;
using error::AppError;
using error::fail;
using support::path_text;

constexpr std::string_view kTarget = "config";

// Invalid UTF-8 is reported as a read error, so the load fails and the file stays in place; only
// text that decodes but does not parse is moved aside.
support::Expected<std::string, std::string> read_text(const fs::path& path) {
  auto text = support::read_whole_file(path);
  if (!text) return tl::unexpected(text.error().message());
  if (!support::is_valid_utf8(*text)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*text);
}

// Moves an unreadable settings file aside so the user's content is not lost without a trace.
support::Expected<fs::path, std::error_code> keep_invalid_file(const fs::path& settings_path) {
  const std::string base = settings_path.string() + ".invalid-" + std::to_string(support::unix_seconds_now());
  fs::path kept = base;
  std::error_code ec;
  // Tries the plain name, then "-1", "-2" and so on, because a rename can replace an existing
  // file. symlink_status does not follow links, so a dangling link also counts as a taken name.
  for (int n = 1; fs::exists(fs::symlink_status(kept, ec)); ++n) kept = base + "-" + std::to_string(n);
  fs::rename(settings_path, kept, ec);
  if (ec) return tl::unexpected(ec);
  return kept;
}

AppSettings replace_invalid_document(const ConfigManager& manager, const std::string& complaint) {
  logs::error(kTarget, "配置文件损坏，回滚到默认值: {}", complaint);
  const AppSettings defaults;
  auto kept = keep_invalid_file(manager.settings_path);
  if (!kept) {
    // Saving now would destroy the only copy; run on the defaults and leave the file be.
    logs::error(kTarget, "无法保留损坏的配置文件，暂不覆盖: {}", kept.error().message());
    return defaults;
  }
  logs::warn(kTarget, "损坏的配置文件已保留为: {}", path_text(*kept));
  // A failed save is only logged and the load still succeeds with the defaults. The bad file has
  // already been renamed, so the next load takes the missing-file path.
  if (auto saved = save_settings(manager, defaults); !saved) {
    logs::error(kTarget, "回滚写盘失败: {}", error::display_text(saved.error()));
  }
  return defaults;
}

}  // namespace

error::Result<ConfigManager> new_config_manager(const ConfigFolder& folder) {
  if (!folder) return fail(AppError::config("无法解析应用配置目录 (app_config_dir): " + folder.error()));
  ConfigManager manager{*folder, *folder / "settings.json"};
  logs::info(kTarget, "配置文件路径: {}", path_text(manager.settings_path));
  return manager;
}

error::Result<AppSettings> load_settings(const ConfigManager& manager) {
  for (const auto& left : support::remove_stale_temporaries(manager.config_dir)) {
    logs::info(kTarget, "已清理中断写入遗留的临时文件: {}", path_text(left));
  }
  std::error_code ec;
  const auto status = fs::status(manager.settings_path, ec);
  // Tested before ec, because status can set ec for a missing path too. It follows links, so a
  // settings link without a target also counts as missing.
  if (status.type() == fs::file_type::not_found) {
    logs::info(kTarget, "未检测到配置文件，初始化默认配置");
    AppSettings defaults;
    // Unlike the recovery from a bad document, a first save that fails makes the whole load fail.
    if (auto saved = save_settings(manager, defaults); !saved) return fail(saved.error());
    return defaults;
  }
  if (ec) return fail(AppError::config("读取配置失败: " + ec.message()));

  auto text = read_text(manager.settings_path);
  if (!text) return fail(AppError::config("读取配置失败: " + text.error()));

  auto settings = support::read_json<AppSettings>(*text);
  if (!settings) return replace_invalid_document(manager, settings.error());
  return std::move(*settings);
}

std::string settings_file_text(const AppSettings& settings) { return support::dump_pretty(support::to_json(settings)); }

error::Result<void> save_settings(const ConfigManager& manager, const AppSettings& settings) {
  std::error_code ec;
  // A status error is not returned here; the attempt to create the folder decides the outcome.
  if (const auto folder = fs::status(manager.config_dir, ec); ec || !fs::exists(folder)) {
    ec.clear();
    // A link to a folder not made yet (as dotfile managers leave it) gets its folder.
    fs::create_directories(support::dangling_link_target_or_same(manager.config_dir), ec);
    if (ec) return fail(AppError::config("无法创建配置目录: " + ec.message()));
  }

  auto written = support::replace_file_atomically(manager.settings_path, settings_file_text(settings), 0600);
  if (!written) {
    const auto& failure = written.error();
    if (failure.step == support::AtomicWriteStep::Rename) {
      return fail(AppError::config("替换配置文件失败: " + failure.error.message()));
    }
    return fail(AppError::from_io(failure.error));
  }
  logs::info(kTarget, "配置已持久化: {}", path_text(manager.settings_path));
  return {};
}

}  // namespace tessellar::config
