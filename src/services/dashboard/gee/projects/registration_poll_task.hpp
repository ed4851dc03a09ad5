#pragma once

// The background watch of a new project's Earth Engine registration, announced with
// "gee-project-registration-updated" once the project is registered.

#include <atomic>
#include <string>
#include <string_view>

#include "executor/events.hpp"
#include "shell/app_handle.hpp"
#include "support/json_codec.hpp"

namespace tessellar::gee {

struct GeeProjectRegistrationUpdatedPayload {
  std::string task_id;
  std::string project_id;
  bool is_registered = false;
  std::string registration_state;
};

namespace add_projects {

inline constexpr std::string_view kRegistrationUpdatedEvent = "gee-project-registration-updated";

enum class RegistrationPollEnd { Registered, Cancelled, TimedOut };

// Checks the registration after every poll interval until it is registered (announced once),
// the flag is raised or the poll's time limit has passed; failed checks are tried again.
RegistrationPollEnd run_ee_registration_poll(const executor::EventEmitter& emit, const std::string& task_id,
                                             const std::string& project_id, const std::atomic<bool>& cancelled);

// Starts the poll on a thread of its own under a flag of the application's poll registry (one
// of its own when the registry is not managed) and returns at once; the poll removes its own
// registration when it ends.
void spawn_background_ee_registration_poll(const shell::AppHandle& app, const std::string& task_id,
                                           const std::string& project_id);

}  // namespace add_projects
}  // namespace tessellar::gee

TESSELLAR_JSON_CODEC(tessellar::gee::GeeProjectRegistrationUpdatedPayload);
