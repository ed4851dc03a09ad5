#include "services/welcome/progress_event.hpp"

#include <exception>

#include "logs/logger.hpp"
#include "support/json_record.hpp"

template <>
struct tessellar::support::JsonRecord<tessellar::welcome::WelcomeEnvProgressEvent> {
  using T = tessellar::welcome::WelcomeEnvProgressEvent;
  static constexpr std::string_view name = "WelcomeEnvProgressEvent";
  static constexpr auto fields = std::tuple{
      field("progress", &T::progress),
      field("message", &T::message),
      field("isEnvExists", &T::is_env_exists),
  };
};

template <>
struct tessellar::support::JsonRecord<tessellar::welcome::DownloadBytes> {
  using T = tessellar::welcome::DownloadBytes;
  static constexpr std::string_view name = "DownloadBytes";
  static constexpr auto fields = std::tuple{
      field("receivedBytes", &T::received),
      field("bytesPerSecond", &T::bytes_per_second),
  };
};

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
