#include "logs/logger.hpp"

#include <atomic>
#include <ctime>
#include <memory>

namespace tessellar::logs {
namespace {

struct Installed {
  std::vector<Sink> sinks;
  Level max_level;
};

std::atomic<std::shared_ptr<const Installed>>& installed() {
  static auto& slot = *new std::atomic<std::shared_ptr<const Installed>>();
  return slot;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, target, level_name(level), message);
}

void install_logger(std::vector<Sink> sinks, Level max_level) {
  installed().store(std::make_shared<const Installed>(Installed{std::move(sinks), max_level}));
}

void uninstall_logger() { installed().store(nullptr); }

bool enabled(Level level) {
  const auto current = installed().load();
  return current && static_cast<int>(level) >= static_cast<int>(current->max_level);
}

void write(Level level, std::string_view target, std::string_view message) {
  const auto current = installed().load();
  if (!current || static_cast<int>(level) < static_cast<int>(current->max_level)) return;
  const std::string line = format_line(level, target, message, std::chrono::system_clock::now());
  for (const auto& sink : current->sinks) {
    if (sink.write) sink.write(level, line);
  }
}

void flush() {
  const auto current = installed().load();
  if (!current) return;
  for (const auto& sink : current->sinks) {
    if (sink.flush) sink.flush();
  }
}

}  // namespace tessellar::logs
