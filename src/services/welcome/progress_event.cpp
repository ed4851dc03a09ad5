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

namespace tessellar::welcome {

WelcomeProgressCallback progress_event_callback(executor::EventEmitter emit) {
  return [emit = std::move(emit)](std::string_view message, bool exists, double progress) {
    const WelcomeEnvProgressEvent event{progress, std::string(message), exists};
    try {
      emit(kWelcomeEnvProgressEvent, support::to_json(event));
    } catch (const std::exception& e) {
      logs::warn("welcome_env", "推送进度失败: {}", e.what());
    }
  };
}

}  // namespace tessellar::welcome
