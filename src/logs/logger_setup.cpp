/*
 * Builds the logger in two steps: init_logger fills a LoggingPlugin with sinks, and install passes
 * them on to install_logger. The console and web-view sinks are added before the disk is touched,
 * so each early return still hands back a plugin that logs. The rotation check runs before the log
 * is opened, so the descriptor belongs to whatever file is current afterwards. Trouble with the
 * file is told to the diagnostics stream, never to the caller.
 */
#include "logs/logger_setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "logs/log_rotation.hpp"
#include "logs/record_buffer.hpp"
#include "support/time.hpp"
#include "support/unique_fd.hpp"

namespace tessellar::logs {
namespace {

// Writes bytes to a descriptor, retrying short writes; a failure costs those bytes only.
void write_to(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // Zero ends the loop too; otherwise a write that makes no progress would spin here.
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string failure_text(const std::error_code& ec) { return ec ? ec.message() : "unknown error"; }

void report_no_file_sink(std::ostream& diagnostics, const std::filesystem::path& log, const std::string& reason) {
  fmt::print(diagnostics, "[logs] 无法打开文件日志 {}: {}（仅保留控制台输出）\n", log.string(), reason);
}

}  // namespace

LoggingPlugin init_logger(WebViewEmitter web_view, const LoggerEnvironment& environment) {
  LoggingPlugin plugin;
  // Both the console and the file get each record before the call that logged it goes on; a task's
  // output lines go out a read at a time (see RecordBuffer).
  std::ostream* console = environment.console;
  // The -1 keeps the console out of the crash path, so only the file buffer registers there.
  plugin.sinks.push_back(buffered_sink(std::make_shared<RecordBuffer>(
      [console](std::string_view bytes) {
        console->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        console->flush();
      },
      -1)));
  plugin.sinks.push_back(Sink{std::move(web_view), {}});

  auto& diagnostics = *environment.diagnostics;
  const auto& dir = environment.log_dir;
  const auto current = dir / kCurrentLogName;

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    report_no_file_sink(diagnostics, current, ec.message());
    return plugin;
  }

  if (rotate_oversized_log(dir, support::unix_seconds(environment.now()), diagnostics)) prune_rotated_logs(dir);

  // Cleared so that an error left by an earlier call cannot be reported as the reason the open
  // failed.
  errno = 0;
  // O_APPEND puts each write at the file's end, and O_NOFOLLOW makes the open fail when the log's
  // own name is a symbolic link.
  auto file = std::make_shared<support::UniqueFd>(
      ::open(current.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file->valid()) {
    report_no_file_sink(diagnostics, current, failure_text(std::error_code(errno, std::generic_category())));
    return plugin;
  }
  fmt::print(diagnostics, "[logs] 文件日志已打开: {}\n", current.string());
  const int fd = file->get();
  // The lambda shares ownership of the descriptor, so it stays open as long as the sink lives. The
  // bare number goes along for the signal handler.
  plugin.sinks.push_back(buffered_sink(
      std::make_shared<RecordBuffer>([file](std::string_view bytes) { write_to(file->get(), bytes); }, fd)));
  return plugin;
}

void install(const LoggingPlugin& plugin) { install_logger(plugin.sinks, plugin.max_level); }

}  // namespace tessellar::logs
