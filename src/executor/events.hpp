#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/json_codec.hpp"

namespace tessellar::shell {
class AppHandle;
}

namespace tessellar::executor {

// Sends one named event to every window. Callable from any thread; a failure (it may throw) is
// swallowed by the emitters here, since emission never influences a task.
using EventEmitter = std::function<void(std::string_view event, const support::Json& payload)>;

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

void emit_stream_log(const EventEmitter& emit, const CliLogPayload& payload);

// Clamps the progress into 0..1, logs it under "cli_task" and emits "cli-task-progress".
void emit_progress(const EventEmitter& emit, std::string_view task_id, std::string_view message, double progress);

void emit_lifecycle(const EventEmitter& emit, std::string_view task_id, std::string_view status,
                    std::optional<std::int32_t> exit_code, std::optional<std::string> message);

}  // namespace tessellar::executor

namespace tessellar::support {

// The log and lifecycle payloads keep snake_case keys; the progress payload is camelCase.
template <>
struct JsonCodec<executor::CliLogPayload> : OutOfLineCodec<executor::CliLogPayload> {};
extern template struct OutOfLineCodec<executor::CliLogPayload>;
template <>
struct JsonCodec<executor::CliProgressPayload> : OutOfLineCodec<executor::CliProgressPayload> {};
extern template struct OutOfLineCodec<executor::CliProgressPayload>;
template <>
struct JsonCodec<executor::CliTaskLifecyclePayload> : OutOfLineCodec<executor::CliTaskLifecyclePayload> {};
extern template struct OutOfLineCodec<executor::CliTaskLifecyclePayload>;

}  // namespace tessellar::support
