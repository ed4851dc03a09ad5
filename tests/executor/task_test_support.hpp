#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "executor/events.hpp"

namespace tessellar::testing {

inline std::filesystem::path standin(const char* tool) {
  return std::filesystem::path(TESSELLAR_TEST_BINARY_DIR) / "stand-ins" / tool;
}

struct RecordedEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

// Collects emitted events from any thread.
class EventRecorder {
 public:
  // The emitter points back at this recorder, which must outlive whatever still emits through it.
  executor::EventEmitter emitter() {
    return [this](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload});
      changed_.notify_all();
    };
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::vector<RecordedEvent> named(std::string_view name) const {
    std::vector<RecordedEvent> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // The text under `key` of each event named `name`, in order ("message" of the progress events).
  std::vector<std::string> texts(std::string_view name, const char* key) const {
    std::vector<std::string> out;
    // A matching event that lacks the key, or holds something other than a string there, makes
    // this throw.
    for (const auto& e : named(name)) out.push_back(e.payload.at(key));
    return out;
  }

  // Waits until some event satisfies `pred`; false after `limit`.
  bool wait_for(const std::function<bool(const RecordedEvent&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The list is scanned before the first wait, so an event recorded earlier also counts. The
    // predicate runs with the mutex held and must not call the recorder's own methods, which would
    // lock it again.
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& e : events_) {
        if (pred(e)) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace tessellar::testing
