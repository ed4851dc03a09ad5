/*
 * Watches a project's registration from a background thread until it is found, cancelled or out of
 * time. The starter obtains a ticket whose flag is shared with the poll registry, and the thread
 * reads that flag between its steps. Each round sleeps first, then runs the registration check as
 * a blocking job. The ticket is handed back to the registry once the poll ends, or at once if the
 * thread could not start.
 */
#include "services/dashboard/gee/projects/registration_poll_task.hpp"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "executor/task_start.hpp"
#include "logs/logger.hpp"
#include "services/dashboard/gee/google/google_json_sender.hpp"
#include "services/dashboard/gee/projects/ee_registration_poll.hpp"
#include "services/dashboard/gee/projects/project_status.hpp"
#include "support/json_record.hpp"
#include "support/timings.hpp"
#include "support/worker_pool.hpp"

TESSELLAR_JSON_RECORD(tessellar::gee::GeeProjectRegistrationUpdatedPayload, field("taskId", &R::task_id),
                      field("projectId", &R::project_id), field("isRegistered", &R::is_registered),
                      field("registrationState", &R::registration_state));

namespace tessellar::gee::add_projects {

RegistrationPollEnd run_ee_registration_poll(const executor::EventEmitter& emit, const std::string& task_id,
                                             const std::string& project_id, const std::atomic<bool>& cancelled) {
  const auto started = std::chrono::steady_clock::now();
  const auto end_cancelled = [&] {
    logs::info(kLogTarget, "EE 注册后台轮询已取消 project_id={} task_id={}", project_id, task_id);
    return RegistrationPollEnd::Cancelled;
  };
  for (;;) {
    if (cancelled) return end_cancelled();
    // Tested once per round before the sleep, so a poll may outlast the limit by up to one
    // interval plus the length of a check.
    if (std::chrono::steady_clock::now() - started > support::timings().ee_registration_poll_limit) {
      logs::info(kLogTarget, "EE 注册后台轮询超时 project_id={} task_id={}", project_id, task_id);
      return RegistrationPollEnd::TimedOut;
    }
    // The sleep is not interrupted by a cancellation; the flag is noticed when it ends, before a
    // request is made.
    std::this_thread::sleep_for(support::timings().ee_registration_poll_interval);
    if (cancelled) return end_cancelled();
    auto check = support::run_blocking_job("EE 注册检测任务异常终止",
                                           [&project_id] { return check_gee_project_registration(project_id); });
    // The check can take a while, so the flag is read again: a poll cancelled meanwhile announces
    // nothing, even if the project turned out to be registered.
    if (cancelled) return end_cancelled();
    // A failed check and a project not yet registered are treated alike: the next round tests the
    // flag and the limit again.
    if (!check || !check->is_registered) continue;
    logs::info(kLogTarget, "EE 注册后台轮询检测到 REGISTERED project_id={}", project_id);
    executor::emit_quietly(
        emit, kRegistrationUpdatedEvent,
        support::to_json(GeeProjectRegistrationUpdatedPayload{task_id, project_id, true, check->registration_state}));
    return RegistrationPollEnd::Registered;
  }
}

void spawn_background_ee_registration_poll(const shell::AppHandle& app, const std::string& task_id,
                                           const std::string& project_id) {
  const auto* registry = app.try_state<EeRegistrationPollRegistry>();
  // Without a registry the flag is a fresh one that nobody else holds, so such a poll ends only by
  // registration or time-out.
  RegistrationPollTicket ticket = registry != nullptr
                                      ? registry->track(project_id)
                                      : RegistrationPollTicket{std::make_shared<std::atomic<bool>>(false), 0};
  try {
    // The ticket and both strings are copied, since this function returns while the thread runs;
    // the copy also keeps the shared flag alive.
    executor::spawn_detached_thread([&app, registry, ticket, task_id, project_id] {
      run_ee_registration_poll(executor::app_event_emitter(app), task_id, project_id, *ticket.cancel_flag);
      if (registry != nullptr) registry->untrack(project_id, ticket);
    });
  } catch (const std::system_error& e) {
    logs::warn(kLogTarget, "无法启动 EE 注册后台轮询 project_id={}: {}", project_id, e.what());
    // The thread body never ran, so its own untrack will not happen and the ticket has to be
    // removed here.
    if (registry != nullptr) registry->untrack(project_id, ticket);
  }
}

}  // namespace tessellar::gee::add_projects
