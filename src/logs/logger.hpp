#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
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
// `max_level` are dropped before any sink sees them. Until this runs, records are dropped. The
// logger it replaces is flushed.
void install_logger(std::vector<Sink> sinks, Level max_level = Level::Info);

// Removes the process-wide logger (tests), flushing it; later records are dropped.
void uninstall_logger();

// While one lives, the records this thread writes may wait in the sinks' buffers; they are written
// out together when the outermost one ends. A task's output thus costs a write per read of its
// pipe, not one per line.
class RecordBatch {
 public:
  RecordBatch();
  ~RecordBatch();
  RecordBatch(const RecordBatch&) = delete;
  RecordBatch& operator=(const RecordBatch&) = delete;
};

// True on a thread inside a RecordBatch.
bool records_batched();

bool enabled(Level level);
// One record of one line: the whole message is a value from outside, its control characters
// written as escapes ("\n").
void write(Level level, std::string_view target, std::string_view message);
// The record of a formatted message, formatted into a buffer that the thread reuses. The format
// is the record's own, line breaks included; the arguments come escaped (see below).
void write_formatted(Level level, std::string_view target, fmt::string_view format, fmt::format_args args);
void flush();

inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }

// Text from outside that keeps its own lines in a record (a script's stack): each line has its
// control characters escaped, and one that begins like a record's time stamp is pushed in by a
// blank, so that no line can pass for a record of its own. "\r\n" counts as one break.
std::string lines_from_outside(std::string_view text);

// Text the program composed itself, put into a formatted record as it stands: its line breaks are
// the record's own.
struct Verbatim {
  std::string_view text;
};
inline Verbatim verbatim(std::string_view text) { return Verbatim{text}; }

namespace detail {

// An argument of a formatted record that may come from outside (task output, names, paths, the
// page's fields): its control characters are escaped as it is formatted, so that it can never
// start a record of its own.
struct EscapedText {
  std::string_view text;
};
template <class T>
struct EscapedValue {
  const T& value;
};

// `out` with `text` appended, its control characters escaped.
fmt::appender append_escaped(fmt::appender out, std::string_view text);

// Numbers and the program's own verbatim texts as they are; texts and any other value escaped.
template <class T>
auto record_argument(const T& value) {
  if constexpr (std::is_same_v<T, char>) {
    return EscapedText{std::string_view(&value, 1)};
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return EscapedText{value};
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, Verbatim>) {
    return value;
  } else {
    return EscapedValue<T>{value};
  }
}

template <class... Args>
void write_record(Level level, std::string_view target, fmt::string_view format, const Args&... args) {
  if (!enabled(level)) return;
  const auto write_with = [&](const auto&... arguments) {
    write_formatted(level, target, format, fmt::make_format_args(arguments...));
  };
  write_with(record_argument(args)...);
}

}  // namespace detail

template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::write_record(Level::Debug, target, fmt::string_view(format), args...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::write_record(Level::Info, target, fmt::string_view(format), args...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::write_record(Level::Warn, target, fmt::string_view(format), args...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::write_record(Level::Error, target, fmt::string_view(format), args...);
}

}  // namespace tessellar::logs

template <>
struct fmt::formatter<tessellar::logs::Verbatim> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const tessellar::logs::Verbatim& verbatim, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(verbatim.text, ctx);
  }
};

template <>
struct fmt::formatter<tessellar::logs::detail::EscapedText> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const tessellar::logs::detail::EscapedText& escaped,
                                       fmt::format_context& ctx) const;
};

// Formats the value as its own formatter does, then escapes what that wrote.
template <class T>
struct fmt::formatter<tessellar::logs::detail::EscapedValue<T>> : fmt::formatter<T> {
  fmt::format_context::iterator format(const tessellar::logs::detail::EscapedValue<T>& escaped,
                                       fmt::format_context& ctx) {
    fmt::memory_buffer plain;
    fmt::format_context inner(fmt::appender(plain), ctx.args(), ctx.locale());
    fmt::formatter<T>::format(escaped.value, inner);
    return tessellar::logs::detail::append_escaped(ctx.out(), std::string_view(plain.data(), plain.size()));
  }
};
