/*
 * Turns the news of a task into JSON events and passes them to a sink that takes either a JSON
 * value or finished text. The free emit functions build a payload and swallow whatever the sink
 * throws, so a failing sink cannot stop a running task. Log lines take a shorter path:
 * StreamLogWriter writes their JSON text directly, with the constant front part prepared once.
 */
#include "executor/events.hpp"

#include <algorithm>
#include <stdexcept>

#include "executor/secret_redaction.hpp"
#include "logs/logger.hpp"
#include "shell/app_handle.hpp"
#include "support/json_record.hpp"
#include "support/json_text.hpp"

TESSELLAR_JSON_RECORD(tessellar::executor::CliLogPayload, field("task_id", &R::task_id),
                      field("stream_type", &R::stream_type), field("text", &R::text));

// The key here is taskId, while the log and lifecycle events use task_id; a listener must read
// each as spelled.
TESSELLAR_JSON_RECORD(tessellar::executor::CliProgressPayload, field("taskId", &R::task_id),
                      field("progress", &R::progress), field("message", &R::message));

TESSELLAR_JSON_RECORD(tessellar::executor::CliTaskLifecyclePayload, field("task_id", &R::task_id),
                      field("status", &R::status), field("exit_code", &R::exit_code), field("message", &R::message));

namespace tessellar::executor {

using nlohmann::ordered_json;

EventEmitter EventEmitter::of_text(TextSink sink) {
  EventEmitter emitter;
  emitter.text_ = std::move(sink);
  return emitter;
}

void EventEmitter::operator()(std::string_view event, const ordered_json& payload) const {
  // The value sink is tried first here and the text sink first in emit_text, so a conversion
  // happens only when the matching sink is not set. With neither set, the event is dropped.
  if (values_) {
    values_(event, payload);
  } else if (text_) {
    text_(event, support::dump_compact(payload));
  }
}

void EventEmitter::emit_text(std::string_view event, std::string payload_json) const {
  if (text_) {
    text_(event, std::move(payload_json));
  } else if (values_) {
    // Malformed text makes parse() throw; emit_stream_log_text catches that along with the sink's
    // own exceptions.
    values_(event, ordered_json::parse(payload_json));
  }
}

EventEmitter app_event_emitter(const shell::AppHandle& app) {
  // Captures the address of the handle, so emitters used on background threads still refer to the
  // caller's object.
  return EventEmitter::of_text([handle = &app](std::string_view event, std::string payload_json) {
    auto sent = handle->emit(event, std::move(payload_json));
    // The sink returns nothing, so a refused send can be reported only by an exception.
    if (!sent) throw std::runtime_error(sent.error().message);
  });
}

void emit_quietly(const EventEmitter& emit, std::string_view event, const ordered_json& payload) {
  if (!emit) return;
  // Events are best effort: an exception ends here without a log record, and the caller goes on as
  // if the event had been sent.
  try {
    emit(event, payload);
  } catch (...) {
  }
}

// Id and stream type stay the same for a whole stream, so they are escaped once. For id t1 and
// type stdout, the line hi later gives {"task_id":"t1","stream_type":"stdout","text":"hi"}.
StreamLogWriter::StreamLogWriter(std::string_view task_id, std::string_view stream_type) {
  // These keys repeat the CliLogPayload record by hand; renaming one means changing both places.
  head_.append(R"({"task_id":)");
  support::append_json_quoted(head_, task_id);
  head_.append(R"(,"stream_type":)");
  support::append_json_quoted(head_, stream_type);
  head_.append(R"(,"text":)");
}

std::string StreamLogWriter::payload(std::string_view text) const {
  std::string payload;
  // The quotes, the closing brace and a few escapes fit without a regrowth.
  payload.reserve(head_.size() + text.size() + 8);
  payload.append(head_);
  support::append_json_quoted(payload, text);
  payload.push_back('}');
  return payload;
}

void emit_stream_log_text(const EventEmitter& emit, std::string payload_json) {
  if (!emit) return;
  try {
    emit.emit_text(kStreamLogEvent, std::move(payload_json));
  } catch (...) {
  }
}

void emit_stream_log(const EventEmitter& emit, const CliLogPayload& payload) {
  if (!emit) return;
  emit_stream_log_text(emit, StreamLogWriter(payload.task_id, payload.stream_type).payload(payload.text));
}

void emit_progress(const EventEmitter& emit, std::string_view task_id, std::string_view message, double progress) {
  // Out-of-range progress is pulled to the nearest end: 1.2 is sent as 1.0 and logged as 100%.
  const double clamped = std::clamp(progress, 0.0, 1.0);
  // The estimator passes output lines as messages; they may carry credentials.
  logs::info("cli_task", "[{}] progress={:.0f}% — {}", task_id, clamped * 100, redact_secrets(message));
  emit_quietly(emit, kProgressEvent,
               support::to_json(CliProgressPayload{std::string(task_id), clamped, std::string(message)}));
}

// The exit code is empty when no exit status applies, as for "started", a cancel or a timeout.
void emit_lifecycle(const EventEmitter& emit, std::string_view task_id, std::string_view status,
                    std::optional<std::int32_t> exit_code, std::optional<std::string> message) {
  emit_quietly(emit, kLifecycleEvent,
               support::to_json(
                   CliTaskLifecyclePayload{std::string(task_id), std::string(status), exit_code, std::move(message)}));
}

}  // namespace tessellar::executor
