#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "shell/shell.hpp"

namespace tessellar::shell {

// The shared states of a run, looked up by type. Each type is registered once and never replaced,
// so a reference handed out stays valid for the life of the registry. Thread-safe.
class ManagedStates {
 public:
  // Registers `state`; answers false (and keeps the first) when the type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::unique_lock lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // The registered state of type T, or null.
  template <class T>
  T* try_get() const {
    std::shared_lock lock(mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    return found == states_.end() ? nullptr : static_cast<T*>(found->second.get());
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// What command bodies receive as `app`: the shell, the managed states and event emission.
// Lives as long as the run; safe to use from any thread (window calls still belong on the UI
// thread, see shell.hpp).
class AppHandle {
 public:
  explicit AppHandle(Shell& shell) : shell_(&shell) {}

  Shell& shell() const { return *shell_; }
  ManagedStates& states() { return states_; }
  const ManagedStates& states() const { return states_; }

  template <class T>
  bool manage(std::shared_ptr<T> state) {
    return states_.manage(std::move(state));
  }
  template <class T>
  T* try_state() const {
    return states_.try_get<T>();
  }

  // Sends the event to every window (any thread).
  ShellResult<void> emit(std::string_view event, std::string payload_json) const {
    return shell_->emit(event, std::move(payload_json));
  }

 private:
  Shell* shell_;
  ManagedStates states_;
};

}  // namespace tessellar::shell
