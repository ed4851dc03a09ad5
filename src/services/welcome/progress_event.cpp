/*
 * Turns the bootstrap's reports and download samples into JSON events for the windows. Each
 * factory returns a closure that owns its emitter, so the callback stays usable after the
 * factory's caller has gone; both closures serialize their value and go through send, where a
 * std::exception from the emitter ends.
 */
#include "services/welcome/progress_event.hpp"

#include <exception>

#include "logs/logger.hpp"
#include "support/json_record.hpp"

TESSELLAR_JSON_LOCAL_RECORD(tessellar::welcome::WelcomeEnvProgressEvent, field("progress", &R::progress),
                            field("message", &R::message), field("isEnvExists", &R::is_env_exists));

TESSELLAR_JSON_LOCAL_RECORD(tessellar::welcome::DownloadBytes, field("receivedBytes", &R::received),
                            field("bytesPerSecond", &R::bytes_per_second),
                            field("stalledSeconds", &R::stalled_seconds));

namespace tessellar::welcome {
namespace {

void send(const executor::EventEmitter& emit, std::string_view event, const support::Json& payload) {
  try {
    emit(event, payload);
  } catch (const std::exception& e) {
    logs::warn("welcome_env", "推送进度失败: {}", e.what());
  }
}

}  // namespace

WelcomeProgressCallback progress_event_callback(executor::EventEmitter emit) {
  return [emit = std::move(emit)](std::string_view message, bool exists, double progress) {
    // The fields follow the struct's order, not the parameters'. The text is copied because the
    // event owns its message while the callback gets only a view.
    const WelcomeEnvProgressEvent event{progress, std::string(message), exists};
    send(emit, kWelcomeEnvProgressEvent, support::to_json(event));
  };
}

DownloadCallback download_event_callback(executor::EventEmitter emit) {
  return [emit = std::move(emit)](const DownloadBytes& bytes) {
    send(emit, kWelcomeEnvDownloadEvent, support::to_json(bytes));
  };
}

}  // namespace tessellar::welcome
