#include "logs/logger.hpp"

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "support/text.hpp"
#include "support/timings.hpp"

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

// Held by the timer while it flushes, so that a logger being replaced is not flushed after its
// replacement returned (its sinks may write to streams that are gone by then).
std::mutex& timer_mutex() {
  static auto& mutex = *new std::mutex;
  return mutex;
}

// Flushes the installed sinks on a short period, so buffered records reach their files soon.
void start_flush_timer() {
  static std::once_flag started;
  std::call_once(started, [] {
    std::thread([] {
      for (;;) {
        std::this_thread::sleep_for(support::timings().log_flush_interval);
        std::lock_guard lock(timer_mutex());
        flush();
      }
    }).detach();
  });
}

void replace_installed(std::shared_ptr<const Installed> next) {
  installed().store(std::move(next));
  // Waits out a timer flush that may still hold the former sinks.
  std::lock_guard lock(timer_mutex());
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
  // The stamp changes once a second; a flood of records reuses it.
  thread_local std::time_t stamped_second = -1;
  thread_local std::string stamp;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  if (seconds != stamped_second) {
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    stamp = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}]", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                        utc.tm_hour, utc.tm_min, utc.tm_sec);
    stamped_second = seconds;
  }
  const std::string_view name = level_name(level);
  std::string line;
  line.reserve(stamp.size() + target.size() + name.size() + message.size() + 5);
  line.append(stamp).append(1, '[').append(target).append("][").append(name).append("] ").append(message);
  return line;
}

void install_logger(std::vector<Sink> sinks, Level max_level) {
  replace_installed(std::make_shared<const Installed>(Installed{std::move(sinks), max_level}));
  start_flush_timer();
}

void uninstall_logger() { replace_installed(nullptr); }

bool enabled(Level level) {
  const auto current = installed().load();
  return current && static_cast<int>(level) >= static_cast<int>(current->max_level);
}

void write(Level level, std::string_view target, std::string_view message) {
  const auto current = installed().load();
  if (!current || static_cast<int>(level) < static_cast<int>(current->max_level)) return;
  // Text from outside (files, tools, the page) can never begin a forged record of its own.
  const std::string line =
      format_line(level, target, support::escape_control_characters(message), std::chrono::system_clock::now());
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
