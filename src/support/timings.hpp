#pragma once

#include <chrono>

namespace tessellar::support {

// Every wait and time limit of the core, with its production value. Tests shorten them through
// override_timings before they start the work that reads them.
struct Timings {
  // Between SIGTERM and SIGKILL when a task's process group is terminated.
  std::chrono::milliseconds task_kill_grace{300};
  // How long a task step's supervisor may take after that grace to end what is left of the step
  // before the application ends it.
  std::chrono::milliseconds task_supervisor_sweep_limit{2000};
  // How long a task step still reads its output after the child has exited; a descendant that
  // keeps the pipes open longer is killed with the group.
  std::chrono::milliseconds task_output_drain_limit{3000};
  // Period of the flush of pending output lines of a task step.
  std::chrono::milliseconds task_output_tick{50};
  // How long a self-check (the readiness check, the bootstrap's, the sign-in's) lets
  // `gcloud --version` run, and the sign-in state check `print-access-token`, before it ends the
  // tool: a real SDK takes seconds when its files are cold or the machine is busy, so this only
  // ends one that hangs.
  std::chrono::milliseconds gcloud_version_check_limit{std::chrono::minutes(5)};
  // How long a Google sign-in waits for gcloud to print its authorisation address.
  std::chrono::milliseconds gcloud_auth_url_wait{90000};
  // How long a started sign-in waits for the browser to finish before it ends gcloud.
  std::chrono::milliseconds gcloud_login_browser_limit{std::chrono::minutes(15)};
  // Pause between the credential rechecks once gcloud's sign-in has ended.
  std::chrono::milliseconds gcloud_login_recheck_pause{500};
  // How often the package search looks whether its micromamba search has ended, and how long
  // that search may run before it is killed.
  std::chrono::milliseconds package_search_poll{50};
  std::chrono::milliseconds package_search_time_limit{std::chrono::seconds(120)};
  // How long the running instance gives one connection to its single-instance socket to deliver
  // a whole hand-over before it drops the connection.
  std::chrono::milliseconds single_instance_read_limit{2000};
  // How long a second launch waits for the running instance to acknowledge its hand-over.
  std::chrono::milliseconds single_instance_answer_limit{5000};
  // Before a window reloads its page after the page's web process ended; doubled for each
  // further end within the crash window.
  std::chrono::milliseconds page_reload_backoff{250};
  // How long an ended web process counts towards the back-off and the crash page.
  std::chrono::milliseconds page_crash_window{60000};
  // Whole request of the update check, per endpoint, and of the update download.
  std::chrono::milliseconds update_check_limit{30'000};
  std::chrono::milliseconds update_download_limit{30 * 60'000};
  // An update check or download slower than `update_stall_bytes_per_second` for
  // `update_stall_window` (whole seconds) counts as stalled.
  std::chrono::seconds update_stall_window{60};
  long update_stall_bytes_per_second = 1024;
  // Environment deletion: after SIGTERM to the environment's interpreters before they are
  // looked for again, and after the SIGKILL round.
  std::chrono::milliseconds env_process_term_wait{250};
  std::chrono::milliseconds env_process_kill_settle{100};
  // The pause before the first retry pass over a staged environment; doubled for each further one.
  std::chrono::milliseconds purge_retry_first_delay{50};
  // A deletion's progress event that did not grow is sent only this long after the last one.
  std::chrono::milliseconds delete_progress_interval{80};
  // Linux: how long the script given to a terminal emulator may take to report that it began;
  // an emulator that hands the window off and then fails never reports.
  std::chrono::milliseconds terminal_script_start{15'000};
  // Linux: how long the script may still take to report once its emulator ended with status 0
  // (a server of the emulator opens the window); after it, the emulator counts as failed.
  std::chrono::milliseconds terminal_handoff_grace{3'000};
  // Quitting: how long running tasks get to end their process groups after being cancelled
  // (then the groups are killed), and how long the worker pool's jobs get to finish.
  std::chrono::milliseconds quit_task_wait{10'000};
  std::chrono::milliseconds quit_pool_drain{5'000};

  // The whole-request limit of Google REST calls.
  std::chrono::milliseconds google_request_timeout{45000};
  // The whole-request limit of the project status query.
  std::chrono::milliseconds google_status_request_timeout{15000};
  // Between two reads of a Google long-running operation or of a project being deleted.
  std::chrono::milliseconds google_operation_poll{500};
  // How long a project creation waits for its create operation, for its services to be
  // enabled, and a deletion for Google to confirm it.
  std::chrono::milliseconds project_create_wait_limit{std::chrono::seconds(120)};
  std::chrono::milliseconds api_enable_wait_limit{std::chrono::seconds(180)};
  std::chrono::milliseconds project_delete_wait_limit{std::chrono::seconds(90)};
  // Before the token endpoint is asked again after a server error.
  std::chrono::milliseconds token_server_error_pause{1000};
  // Between two attempts to read a project's Earth Engine configuration.
  std::chrono::milliseconds ee_config_retry_pause{800};
  // The background registration poll: its pause before each check and how long it keeps on.
  std::chrono::milliseconds ee_registration_poll_interval{3000};
  std::chrono::milliseconds ee_registration_poll_limit{std::chrono::seconds(1800)};
  // A project task's progress report that does not raise the bar is sent at most this often.
  std::chrono::milliseconds task_progress_repeat_spacing{80};
  // The sign-out's token revocation request.
  std::chrono::milliseconds google_revoke_timeout{20000};
  // The user-information script's own request.
  std::chrono::milliseconds userinfo_request_timeout{15000};
  // How long the sign-out waits for `gcloud auth application-default revoke` before ending it;
  // the sign-out holds its guard meanwhile, which refuses every sign-in.
  std::chrono::milliseconds gcloud_revoke_limit{30000};
  // Least time between two Cloud Billing requests.
  std::chrono::milliseconds billing_request_spacing{400};
  // One second of a Cloud Billing 429 wait: the back-off starts at one, a retry hint counts in them.
  std::chrono::milliseconds billing_retry_second{1000};
  // The first back-off of a failed Earth Engine operations request; it doubles per attempt.
  std::chrono::milliseconds ee_operations_retry_base{400};
  // The pause before each following page of Earth Engine operations.
  std::chrono::milliseconds ee_operations_page_pause{80};
  // The lab bundle fetch: connecting, the wait for the response (connecting included), and then
  // reading its body.
  std::chrono::milliseconds lab_fetch_connect_timeout{20000};
  std::chrono::milliseconds lab_fetch_response_timeout{60000};
  std::chrono::milliseconds lab_fetch_body_timeout{60000};
  // The toolchain bootstrap's downloads: establishing a connection; a transfer slower than
  // `stall_bytes_per_second` for `stall_window` (whole seconds) counts as stalled; the whole
  // download with its `retries` retries, `retry_delay` (whole seconds) apart.
  struct DownloadLimits {
    std::chrono::milliseconds connect{30000};
    std::chrono::seconds stall_window{60};
    int stall_bytes_per_second = 1024;
    std::chrono::milliseconds total{std::chrono::minutes(60)};
    int retries = 3;
    std::chrono::seconds retry_delay{2};
  };
  DownloadLimits toolchain_download;
  // How often a running toolchain download reports the bytes it has received.
  std::chrono::milliseconds download_report_interval{1000};
  // The bootstrap's unpacking of an archive and its creation of the base environment.
  std::chrono::milliseconds toolchain_unpack_limit{std::chrono::minutes(10)};
  std::chrono::milliseconds base_environment_create_limit{std::chrono::minutes(30)};
  // Account detection's gcloud queries and its user-information script.
  std::chrono::milliseconds gee_account_gcloud_limit{30000};
  std::chrono::milliseconds userinfo_script_limit{45000};
  // How long quitting waits for the children that end with the application to be ended.
  std::chrono::milliseconds quit_children_limit{3000};
  // The limit of each step of an environment creation, package edit or import.
  std::chrono::seconds environment_step_limit{3600};
  // How long the GPU scan lets `nvidia-smi` answer before it ends it and counts the driver as
  // not ready.
  std::chrono::milliseconds nvidia_smi_limit{5000};
  // How long a notification waits for the desktop's notification service to answer.
  std::chrono::milliseconds desktop_notification_limit{5000};
  // How long a task's output line waits at most for the windows to take the events before it when
  // they hold more than their backlog (a page that takes nothing holds each line back this long).
  std::chrono::milliseconds event_backlog_wait{2000};
};

const Timings& timings();

void override_timings(const Timings& values);

}  // namespace tessellar::support
