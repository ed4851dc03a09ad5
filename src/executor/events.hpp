#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "support/json_codec.hpp"

namespace tessellar::shell {
class AppHandle;
}

namespace tessellar::executor {

// Sends one named event to every window. Callable from any thread; a failure (it may throw) is
// swallowed by the emitters here, since emission never influences a task. It wraps a sink of
// values or a sink of JSON text; each form of emission reaches either sink, so the per-line
// events can be written as text without building a value.
class EventEmitter {
 public:
  using ValueSink = std::function<void(std::string_view event, const support::Json& payload)>;
  using TextSink = std::function<void(std::string_view event, std::string payload_json)>;

  EventEmitter() = default;
  template <class Sink>
  requires(!std::is_same_v<std::decay_t<Sink>, EventEmitter> &&
           std::is_invocable_v<const Sink&, std::string_view, const support::Json&>) EventEmitter(Sink sink)
      : values_(std::move(sink)) {}  // NOLINT: a sink of values is an emitter

  static EventEmitter of_text(TextSink sink);

  explicit operator bool() const { return values_ || text_; }

  void operator()(std::string_view event, const support::Json& payload) const;
  // `payload_json` is compact JSON text, as support::dump_compact writes it.
  void emit_text(std::string_view event, std::string payload_json) const;

 private:
  ValueSink values_;
  TextSink text_;
};

// Emission to every window of the run; a refused emission throws std::runtime_error with the
// shell's text. The handle must outlive every task that uses it.
EventEmitter app_event_emitter(const shell::AppHandle& app);

inline constexpr std::string_view kStreamLogEvent = "cli-stream-log";
inline constexpr std::string_view kProgressEvent = "cli-task-progress";
inline constexpr std::string_view kLifecycleEvent = "cli-task-lifecycle";

namespace task_status {
inline constexpr std::string_view started = "started";
inline constexpr std::string_view finished = "finished";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view timeout = "timeout";
}  // namespace task_status

// The longest text of one "cli-stream-log" event (a longer line is cut, between characters, and
// marked); the log keeps the whole line.
inline constexpr std::size_t kMaxStreamLogText = 16 * 1024;

struct CliLogPayload {
  std::string task_id;
  std::string stream_type;  // "stdout" or "stderr"
  std::string text;
};

struct CliProgressPayload {
  std::string task_id;
  double progress = 0;
  std::string message;
};

struct CliTaskLifecyclePayload {
  std::string task_id;
  std::string status;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> message;
};

// Emits by name and swallows every failure of the emission.
void emit_quietly(const EventEmitter& emit, std::string_view event, const support::Json& payload);

// The "cli-stream-log" payloads of one stream of a task, written as the record dumps but straight
// from each line: one is written per output line, and what comes before the line is written once.
class StreamLogWriter {
 public:
  StreamLogWriter(std::string_view task_id, std::string_view stream_type);
  std::string payload(std::string_view text) const;

 private:
  std::string head_;
};

// Emits a payload that a StreamLogWriter wrote; a failed emission is swallowed.
void emit_stream_log_text(const EventEmitter& emit, std::string payload_json);
void emit_stream_log(const EventEmitter& emit, const CliLogPayload& payload);

// Clamps the progress into 0..1, logs it under "cli_task" and emits "cli-task-progress".
void emit_progress(const EventEmitter& emit, std::string_view task_id, std::string_view message, double progress);

void emit_lifecycle(const EventEmitter& emit, std::string_view task_id, std::string_view status,
                    std::optional<std::int32_t> exit_code, std::optional<std::string> message);

}  // namespace tessellar::executor

// The log and lifecycle payloads keep snake_case keys; the progress payload is camelCase.
TESSELLAR_JSON_CODEC(tessellar::executor::CliLogPayload);
TESSELLAR_JSON_CODEC(tessellar::executor::CliProgressPayload);
TESSELLAR_JSON_CODEC(tessellar::executor::CliTaskLifecyclePayload);
