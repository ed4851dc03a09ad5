#pragma once

#include <chrono>

namespace tessellar::support {

// Every wait and time limit of the core, with its production value. Tests shorten them through
// override_timings before they start the work that reads them.
struct Timings {
  // Between SIGTERM and SIGKILL when a task's process group is terminated.
  std::chrono::milliseconds task_kill_grace{300};
  // How long a task step still reads its output after the child has exited; a descendant that
  // keeps the pipes open longer is killed with the group.
  std::chrono::milliseconds task_output_drain_limit{3000};
  // Period of the flush of pending output lines of a task step.
  std::chrono::milliseconds task_output_tick{50};

  // The whole-request limit of Google REST calls.
  std::chrono::milliseconds google_request_timeout{45000};
  // The sign-out's token revocation request.
  std::chrono::milliseconds google_revoke_timeout{20000};
  // The user-information script's own request.
  std::chrono::milliseconds userinfo_request_timeout{15000};
  // How long the sign-out waits for `gcloud auth revoke` before ending it; the sign-out holds
  // its guard meanwhile, which refuses every sign-in.
  std::chrono::milliseconds gcloud_revoke_limit{30000};
  // Least time between two Cloud Billing requests.
  std::chrono::milliseconds billing_request_spacing{400};
  // One second of a Cloud Billing 429 wait: the back-off starts at one, a retry hint counts in them.
  std::chrono::milliseconds billing_retry_second{1000};
  // The first back-off of a failed Earth Engine operations request; it doubles per attempt.
  std::chrono::milliseconds ee_operations_retry_base{400};
  // The pause before each following page of Earth Engine operations.
  std::chrono::milliseconds ee_operations_page_pause{80};
};

const Timings& timings();

void override_timings(const Timings& values);

}  // namespace tessellar::support
