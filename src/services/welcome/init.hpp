#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "services/welcome/download_meter.hpp"
#include "support/endpoints.hpp"

namespace tessellar::welcome {

// The outcome of a toolchain bootstrap or readiness check.
struct WelcomeEnvInitResult {
  bool is_env_exists = false;      // the self-check passed
  bool already_installed = false;  // it passed before this call, so nothing was installed
  double progress = 0;
  std::string message;
  std::string data_dir;
  std::optional<std::string> gcloud_path;
  std::optional<std::string> python_path;
};

// One progress report of the bootstrap, as the page receives it.
struct WelcomeEnvProgressEvent {
  double progress = 0;
  std::string message;
  bool is_env_exists = false;
};

// Receives each report (message, environment-exists flag, fraction in 0..1) on the bootstrap's
// thread; it must not block for long. Empty: reports are only logged.
using WelcomeProgressCallback = std::function<void(std::string_view message, bool exists, double progress)>;

// Installs whatever is missing of the private toolchain in the data directory (micromamba, the
// base Python 3.11 environment, the Google Cloud SDK), then runs the self-check. Holds the
// micromamba write lock throughout, waiting for it by blocking: call it from a thread that may
// block (the blocking pool), never from the UI thread. Every child runs within its limit of
// support/timings and ends when the application quits; a step that fails leaves nothing of
// itself installed. `on_download` hears the bytes of each download while it runs. The user's stop
// (see download_stop) ends the download, unpacking or base environment creation under way, and
// with it the installation.
error::Result<WelcomeEnvInitResult> ensure_welcome_environment(const WelcomeProgressCallback& on_progress = {},
                                                               const DownloadCallback& on_download = {});

// The self-check: the base interpreter and gcloud exist and `gcloud --version` succeeds. With a
// time limit, a gcloud still running when it passes is killed and the check fails.
error::Result<void> verify_environment(const std::filesystem::path& data_root,
                                       std::optional<std::chrono::milliseconds> version_time_limit = std::nullopt);

// Downloads with `curl -fsSL` within the download limits of support/timings: a connect limit, a
// stall limit (too few bytes per second for too long) and a total limit over every retry; quitting
// the application ends it. Up to three redirects are followed, to https only, and a body
// announced larger than the download's bound is refused. `what` names the download in the texts
// ("Micromamba"). The destination's folder is created; a download that fails leaves no file there.
// The user's stop (see download_stop) ends it too; `on_download` hears its bytes while it runs.
error::Result<void> curl_download(std::string_view what, const support::PinnedDownload& download,
                                  const std::filesystem::path& destination, const DownloadCallback& on_download = {});

// The micromamba program unpacked into `folder`: bin/micromamba, bin/micromamba.exe or
// Library/bin/micromamba.exe, the first that is a regular file.
error::Result<std::filesystem::path> find_extracted_micromamba(const std::filesystem::path& folder);

// Clamps the fraction to 0..1, logs the report under "welcome_env" and passes it on.
void report(const WelcomeProgressCallback& on_progress, std::string_view message, bool exists, double fraction);

}  // namespace tessellar::welcome
