#include "logs/logger_setup.hpp"

#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "logs/flush_on_write.hpp"
#include "logs/log_rotation.hpp"
#include "support/time.hpp"

namespace tessellar::logs {
namespace {

// A sink that writes each record followed by "\n" to a stream, one record at a time.
template <class Stream>
Sink line_sink(std::shared_ptr<Stream> stream) {
  auto mutex = std::make_shared<std::mutex>();
  return Sink{
      [stream, mutex](Level, std::string_view formatted) {
        std::string line;
        line.reserve(formatted.size() + 1);
        line.append(formatted).push_back('\n');
        std::lock_guard lock(*mutex);
        stream->write(line);
      },
      [stream, mutex] {
        std::lock_guard lock(*mutex);
        stream->flush();
      },
  };
}

std::string failure_text(const std::error_code& ec) { return ec ? ec.message() : "unknown error"; }

void report_no_file_sink(std::ostream& diagnostics, const std::filesystem::path& log, const std::string& reason) {
  fmt::print(diagnostics, "[logs] 无法打开文件日志 {}: {}（仅保留控制台输出）\n", log.string(), reason);
}

}  // namespace

LoggingPlugin init_logger(WebViewEmitter web_view, const LoggerEnvironment& environment) {
  LoggingPlugin plugin;
  // Standard output is flushed per record too, so lines show up while the program runs.
  plugin.sinks.push_back(line_sink(std::make_shared<FlushOnWrite<std::ostream&>>(*environment.console)));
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

  errno = 0;
  std::ofstream file(current, std::ios::binary | std::ios::app);
  if (!file) {
    report_no_file_sink(diagnostics, current, failure_text(std::error_code(errno, std::generic_category())));
    return plugin;
  }
  fmt::print(diagnostics, "[logs] 文件日志已打开: {}\n", current.string());
  plugin.sinks.push_back(line_sink(std::make_shared<FlushOnWrite<std::ofstream>>(std::move(file))));
  return plugin;
}

void install(const LoggingPlugin& plugin) { install_logger(plugin.sinks, plugin.max_level); }

}  // namespace tessellar::logs
