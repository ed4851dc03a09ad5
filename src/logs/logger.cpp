#include "logs/logger.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>

#include "logs/panic_hook.hpp"
#include "support/log_sink.hpp"
#include "support/text.hpp"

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

// Counts the loggers installed and removed. A thread keeps the logger it last read until this
// changes: a load of the installed logger per record would cost more than the record.
std::atomic<std::uint64_t>& installs_seen() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

const Installed* current_logger() {
  thread_local std::shared_ptr<const Installed> kept;
  thread_local std::uint64_t kept_install = 0;
  const std::uint64_t install = installs_seen().load(std::memory_order_acquire);
  if (install != kept_install) {
    kept = installed().load();
    kept_install = install;
  }
  return kept.get();
}

// The least severe level written, or none while no logger is installed: every record's level
// check reads it, which costs less than a load of the installed logger.
constexpr int kNoLogger = std::numeric_limits<int>::max();
std::atomic<int>& written_from() {
  static std::atomic<int> level{kNoLogger};
  return level;
}

void flush_sinks(const Installed& logger) {
  for (const auto& sink : logger.sinks) {
    if (sink.flush) sink.flush();
  }
}

// The logger it replaces is flushed: records waiting in its buffers are not lost with it.
void replace_installed(std::shared_ptr<const Installed> next) {
  const auto previous = installed().exchange(std::move(next));
  installs_seen().fetch_add(1, std::memory_order_release);
  if (previous) flush_sinks(*previous);
}

thread_local int batch_depth = 0;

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

namespace {

// "[date][time][target][LEVEL] ", appended to `out`.
void append_prefix(std::string& out, Level level, std::string_view target, std::chrono::system_clock::time_point when) {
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
  out.append(stamp).append(1, '[').append(target).append("][").append(level_name(level)).append("] ");
}

// A buffer of the thread that every record reuses, so a flood of records allocates nothing. A
// record written while the buffer is in use (by a sink that logs) gets a fresh one.
template <class Buffer>
class ReusedBuffer {
 public:
  ReusedBuffer() : buffer_(slot().in_use ? fresh_ : slot().buffer), owner_(!std::exchange(slot().in_use, true)) {
    buffer_.clear();
  }
  ~ReusedBuffer() {
    if (!owner_) return;
    // A huge record does not keep its memory for the thread's life.
    if (buffer_.capacity() > kKeptCapacity) buffer_ = Buffer();
    slot().in_use = false;
  }
  ReusedBuffer(const ReusedBuffer&) = delete;
  ReusedBuffer& operator=(const ReusedBuffer&) = delete;

  Buffer& get() { return buffer_; }

 private:
  static constexpr std::size_t kKeptCapacity = 256 * 1024;
  struct Slot {
    Buffer buffer;
    bool in_use = false;
  };
  static Slot& slot() {
    thread_local Slot reused;
    return reused;
  }

  Buffer fresh_;
  Buffer& buffer_;
  bool owner_;
};

}  // namespace

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when) {
  std::string line;
  line.reserve(target.size() + message.size() + 32);
  append_prefix(line, level, target, when);
  line.append(message);
  return line;
}

void install_logger(std::vector<Sink> sinks, Level max_level) {
  replace_installed(std::make_shared<const Installed>(Installed{std::move(sinks), max_level}));
  written_from().store(static_cast<int>(max_level), std::memory_order_relaxed);
}

void uninstall_logger() {
  written_from().store(kNoLogger, std::memory_order_relaxed);
  replace_installed(nullptr);
}

bool enabled(Level level) { return static_cast<int>(level) >= written_from().load(std::memory_order_relaxed); }

namespace {

// What a record's message is made of: a value from outside, escaped whole, or a formatted message
// whose arguments were escaped as they were formatted.
enum class Message { FromOutside, Formatted };

void write_record(Level level, std::string_view target, std::string_view message, Message kind) {
  if (!enabled(level)) return;
  // While a logger is replaced the level may still be the former one's; the logger the record
  // reaches decides.
  const Installed* current = current_logger();
  if (current == nullptr || static_cast<int>(level) < static_cast<int>(current->max_level)) return;
  ReusedBuffer<std::string> reused;
  std::string& line = reused.get();
  append_prefix(line, level, target, std::chrono::system_clock::now());
  // Text from outside (files, tools, the page) can never begin a forged record of its own.
  if (kind == Message::FromOutside) {
    support::append_escaped_control_characters(line, message);
  } else {
    line.append(message);
  }
  for (const auto& sink : current->sinks) {
    if (sink.write) sink.write(level, line);
  }
}

}  // namespace

namespace {

// "[YYYY-MM-DD][HH:MM:SS]", as every record begins.
bool begins_like_a_record(std::string_view line) {
  constexpr std::string_view kShape = "[0000-00-00][00:00:00]";
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

std::string lines_from_outside(std::string_view text) {
  std::string lines;
  lines.reserve(text.size());
  for (bool first = true;; first = false) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!first) lines.push_back('\n');
    if (begins_like_a_record(line)) lines.push_back(' ');
    support::append_escaped_control_characters(lines, line);
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

void write(Level level, std::string_view target, std::string_view message) {
  write_record(level, target, message, Message::FromOutside);
}

void write_formatted(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) {
  ReusedBuffer<fmt::memory_buffer> reused;
  fmt::memory_buffer& message = reused.get();
  fmt::vformat_to(std::back_inserter(message), format, args);
  write_record(level, target, std::string_view(message.data(), message.size()), Message::Formatted);
}

namespace detail {

fmt::appender append_escaped(fmt::appender out, std::string_view text) {
  std::string escaped;
  support::append_escaped_control_characters(escaped, text);
  return std::copy(escaped.begin(), escaped.end(), out);
}

}  // namespace detail

void flush() {
  if (const auto current = installed().load()) flush_sinks(*current);
}

RecordBatch::RecordBatch() { ++batch_depth; }

RecordBatch::~RecordBatch() {
  if (--batch_depth == 0) flush();
}

bool records_batched() { return batch_depth > 0; }

namespace {

// The ground floor's records and panics reach the logger and the crash hook from the start.
[[maybe_unused]] const bool support_sink_installed = [] {
  support::install_log_sink({
      .write =
          [](support::SinkLevel level, std::string_view target, std::string_view message) {
            write(level == support::SinkLevel::Warn ? Level::Warn : Level::Error, target, message);
          },
      .panic = [](std::string message, std::source_location location) { panic(std::move(message), location); },
  });
  return true;
}();

}  // namespace

}  // namespace tessellar::logs

fmt::format_context::iterator fmt::formatter<tessellar::logs::detail::EscapedText>::format(
    const tessellar::logs::detail::EscapedText& escaped, fmt::format_context& ctx) const {
  if (!tessellar::support::may_hold_control_characters(escaped.text)) {
    return fmt::formatter<std::string_view>::format(escaped.text, ctx);
  }
  std::string text;
  tessellar::support::append_escaped_control_characters(text, escaped.text);
  return fmt::formatter<std::string_view>::format(text, ctx);
}
