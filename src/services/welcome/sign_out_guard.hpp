#pragma once

#include "error/app_error.hpp"

namespace tessellar::welcome {

// Marks a Google sign-out as running from its creation to its destruction.
class LogoutInProgress {
 public:
  LogoutInProgress(LogoutInProgress&& other) noexcept;
  LogoutInProgress& operator=(LogoutInProgress&&) = delete;
  ~LogoutInProgress();

 private:
  friend error::Result<LogoutInProgress> begin_logout();
  LogoutInProgress() = default;
  bool held_ = true;
};

// Takes the sign-out guard; fails with "已有 Google 退出流程正在进行" while another sign-out runs.
error::Result<LogoutInProgress> begin_logout();

// Whether a sign-out runs now; the Google sign-in refuses to start meanwhile.
bool is_gee_logout_in_progress();

}  // namespace tessellar::welcome
