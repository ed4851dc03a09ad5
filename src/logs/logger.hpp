#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tessellar::logs {

// Numbered as the web view's "log://log" event numbers them.
enum class Level : int { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// One destination of formatted records. Each sink serialises its own writes.
struct Sink {
  std::function<void(Level level, std::string_view formatted)> write;
  std::function<void()> flush;
};

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", the time in UTC.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when);

// Makes these sinks the process-wide logger. Records at a level more verbose than
// `max_level` are dropped before any sink sees them. Until this runs, records are dropped.
// From then on a timer flushes the installed sinks every `log_flush_interval`, counted from here.
void install_logger(std::vector<Sink> sinks, Level max_level = Level::Info);

// Removes the process-wide logger (tests); later records are dropped.
void uninstall_logger();

bool enabled(Level level);
// One record of one line: the message's control characters are written as escapes ("\n").
void write(Level level, std::string_view target, std::string_view message);
// The record of a formatted message, formatted into a buffer that the thread reuses.
void write_formatted(Level level, std::string_view target, fmt::string_view format, fmt::format_args args);
void flush();

inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }

template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Debug))
    write_formatted(Level::Debug, target, fmt::string_view(format), fmt::make_format_args(args...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Info))
    write_formatted(Level::Info, target, fmt::string_view(format), fmt::make_format_args(args...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Warn))
    write_formatted(Level::Warn, target, fmt::string_view(format), fmt::make_format_args(args...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Error))
    write_formatted(Level::Error, target, fmt::string_view(format), fmt::make_format_args(args...));
}

}  // namespace tessellar::logs
