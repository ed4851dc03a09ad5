/*
 * Lets one sign-out run at a time through a process-wide flag behind a mutex. begin_logout sets
 * the flag and hands out a guard, whose destructor clears it; moving the guard passes that duty
 * on.
 */
#include "services/welcome/sign_out_guard.hpp"

#include <mutex>

namespace tessellar::welcome {
namespace {

struct LogoutFlag {
  std::mutex mutex;
  bool running = false;
};

LogoutFlag& logout_flag() {
  // Never deleted, so a guard destroyed during static destruction still finds a live mutex.
  static LogoutFlag& flag = *new LogoutFlag;
  return flag;
}

}  // namespace

LogoutInProgress::LogoutInProgress(LogoutInProgress&& other) noexcept : held_(other.held_) { other.held_ = false; }

LogoutInProgress::~LogoutInProgress() {
  if (!held_) return;
  auto& flag = logout_flag();
  const std::lock_guard lock(flag.mutex);
  flag.running = false;
}

error::Result<LogoutInProgress> begin_logout() {
  auto& flag = logout_flag();
  const std::lock_guard lock(flag.mutex);
  if (flag.running) return error::fail(error::AppError::gcloud("已有 Google 退出流程正在进行"));
  flag.running = true;
  // The temporary is moved into the result and destroyed with the mutex still locked. Its cleared
  // held_ makes the destructor return before locking again, which would deadlock.
  return LogoutInProgress{};
}

bool is_gee_logout_in_progress() {
  auto& flag = logout_flag();
  const std::lock_guard lock(flag.mutex);
  return flag.running;
}

}  // namespace tessellar::welcome
