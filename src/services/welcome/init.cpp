/*
 * Installs the private toolchain under the data folder: micromamba, a Python prefix that
 * micromamba creates, and the Google Cloud SDK. ensure_welcome_environment drives it under the
 * mamba write lock: it checks what is there, runs the three installers in that order, and checks
 * again. Each installer skips its part when the program it provides exists, so a run after a
 * failure goes on where the last one ended. Archives pass from curl_download through a digest
 * check to tar. The downloads and the steps run by run_step share the stop descriptor, which is
 * rearmed once per installation.
 */
#include "services/welcome/init.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "services/welcome/download_failure.hpp"
#include "services/welcome/download_stop.hpp"
#include "support/atomic_file.hpp"
#include "support/captured_run.hpp"
#include "support/endpoints.hpp"
#include "support/paths.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "support/unique_fd.hpp"
#include "support/url.hpp"
#include "toolchain/mamba_write_lock.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::welcome {
namespace {

namespace fs = std::filesystem;
using error::AppError;

constexpr std::string_view kInitLog = "welcome_env";
// Only wording for the messages below; the arguments really passed are set in verify_environment,
// so the two have to change together.
constexpr std::string_view kVersionCheck = "gcloud --version";

// Stops at the first folder that cannot be made and leaves the earlier ones in place. A folder
// that already exists is no error, so callers need not look first.
error::Result<void> create_folders(std::initializer_list<fs::path> folders) {
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return error::fail(AppError::from_io(ec));
  }
  return {};
}

// Runs a child of the bootstrap with this process's own standard streams until it ends, its
// limit passes, the application quits or the user stops the installation.
error::Result<support::CapturedRun> run_step(support::SpawnOptions command, std::chrono::milliseconds limit) {
  auto run = support::run_bounded(std::move(command), support::RunLimits{limit, true, toolchain_download_stop_fd()});
  if (!run) return error::fail(AppError::io(std::move(run.error().detail)));
  // A child that exits non-zero or was ended early is still a value here, not an error. Callers
  // therefore ask ended_early first and look at exit_status after it.
  return std::move(*run);
}

// The text of a child that a limit, the quit or the user's stop ended; none when it ran to its end.
std::optional<std::string> ended_early(const support::CapturedRun& run, std::string_view step, std::string_view command,
                                       std::chrono::milliseconds limit) {
  // "解压 Micromamba 超时", "创建 Python 沙箱超时": a space only after a Latin word.
  const std::string_view space = !step.empty() && static_cast<unsigned char>(step.back()) < 0x80 ? " " : "";
  // A quit is named before the user's stop, and both before the time limit, so a run with several
  // of these flags set still gives one text.
  if (run.quit) return fmt::format("{}{}已取消: 应用正在退出", step, space);
  if (run.stopped) return fmt::format("{}{}已取消: 用户取消", step, space);
  if (run.timed_out) return fmt::format("{}{}超时: {}", step, space, support::ran_too_long(command, limit));
  return std::nullopt;
}

// Only builds the command; run_step starts it. tar is looked up in the search path, while
// micromamba is started by its full path.
support::SpawnOptions tar(std::vector<std::string> args) {
  support::SpawnOptions command;
  command.program = "tar";
  command.search_path = true;
  command.args = std::move(args);
  return command;
}

// Removes a folder tree when the scope ends, whatever the outcome.
struct RemoveTreeOnExit {
  // Public because install_google_cloud_sdk also builds its staging paths from it.
  fs::path path;
  ~RemoveTreeOnExit() {
    std::error_code ignored;
    // The error_code overload keeps a file system error from throwing out of the destructor; a
    // path that is already gone counts as removed.
    fs::remove_all(path, ignored);
  }
};

// Removes a folder tree when the scope ends, unless the work that fills it succeeded.
class RemoveTreeUnlessKept {
 public:
  explicit RemoveTreeUnlessKept(fs::path path) : path_(std::move(path)) {}
  ~RemoveTreeUnlessKept() {
    std::error_code ignored;
    // remove_all takes a plain file as well as a tree, which is why curl_download can guard its
    // single archive with this class.
    if (!kept_) fs::remove_all(path_, ignored);
  }
  // A copy would have its own kept_ flag, and its destructor would remove the path even after
  // keep() was called on the other object.
  RemoveTreeUnlessKept(const RemoveTreeUnlessKept&) = delete;
  RemoveTreeUnlessKept& operator=(const RemoveTreeUnlessKept&) = delete;
  // Const, with a mutable flag behind it, so that a guard declared const, as half_made is, can
  // still be told to keep its tree.
  void keep() const { kept_ = true; }

 private:
  fs::path path_;
  mutable bool kept_ = false;
};

// Downloads a pinned archive; it is kept only when its digest is the pinned one, so nothing
// unverified is ever unpacked or run.
error::Result<void> download_pinned(std::string_view what, const support::PinnedDownload& download,
                                    const fs::path& destination, const DownloadCallback& on_download) {
  // Both settings are checked before anything is fetched, so a platform without a pinned address
  // or digest fails without touching the network or the destination.
  if (download.url.empty()) {
    return error::fail(AppError::config(
        fmt::format("未为 {} 平台配置工具链下载地址，拒绝安装", support::endpoints().toolchain_platform)));
  }
  if (download.sha256.empty()) {
    return error::fail(AppError::config(fmt::format("未配置下载文件的 SHA-256 校验值，拒绝安装: {}", download.url)));
  }
  if (auto fetched = curl_download(what, download, destination, on_download); !fetched) return fetched;
  auto digest = support::sha256_file_hex(destination);
  if (!digest) return error::fail(AppError::from_io(digest.error()));
  // Hex digits may be pinned in either case: a digest written "AB12…" matches a computed "ab12…".
  if (!support::equals_ignore_ascii_case(*digest, download.sha256)) {
    std::error_code ignored;
    fs::remove(destination, ignored);
    return error::fail(AppError::io(
        fmt::format("下载文件校验失败 ({}): SHA-256 应为 {}，实际为 {}", download.url, download.sha256, *digest)));
  }
  return {};
}

// Nothing is put at the program's own path until the digest has matched and tar has succeeded, so
// a failure up to that point lets the next run start over. The work happens in tmp, and the
// program is moved out of it at the end.
error::Result<void> install_micromamba(const fs::path& data_dir, const WelcomeProgressCallback& on_progress,
                                       const DownloadCallback& on_download) {
  const fs::path program = toolchain::micromamba_bin(data_dir);
  // Presence is the whole test: the version of an existing micromamba is not looked at, so a newly
  // pinned release does not replace it.
  if (support::is_existing_file(program)) {
    report(on_progress, "Micromamba 已存在，跳过安装", false, 0.35);
    return {};
  }
  const fs::path tmp = data_dir / "tmp";
  // The program's folder is made here too, since neither the rename nor the copy below creates a
  // missing parent.
  if (auto made = create_folders({tmp, program.parent_path()}); !made) return made;

  report(on_progress, "正在下载 Micromamba…", false, 0.05);
  const fs::path archive = tmp / "micromamba.tar.bz2";
  if (auto fetched = download_pinned("Micromamba", support::endpoints().micromamba_release, archive, on_download);
      !fetched)
    return fetched;

  report(on_progress, "正在解压 Micromamba…", false, 0.15);
  const auto unpack_limit = support::timings().toolchain_unpack_limit;
  // tar exits non-zero when the named member is not in the archive, and that result leads to the
  // full unpacking below.
  const auto member = run_step(tar({"-xjf", archive.string(), "-C", tmp.string(), "bin/micromamba"}), unpack_limit);
  if (!member) return error::fail(AppError::io("解压 Micromamba 失败（需要 tar）: " + member.error().detail));
  // Has to come before the exit status: a cancelled or timed-out tar would otherwise be taken for
  // a missing member and start a second one.
  if (auto stopped = ended_early(*member, "解压 Micromamba", "tar", unpack_limit)) {
    return error::fail(AppError::io(*stopped));
  }
  if (member->exit_status != 0) {
    // Not every release keeps the program at bin/micromamba: unpack everything and look.
    const auto whole = run_step(tar({"-xf", archive.string(), "-C", tmp.string()}), unpack_limit);
    // This second tar has the full unpack_limit again, not what the first one left of it.
    if (!whole) return error::fail(AppError::io("解压 Micromamba 失败: " + whole.error().detail));
    if (auto stopped = ended_early(*whole, "解压 Micromamba", "tar", unpack_limit)) {
      return error::fail(AppError::io(*stopped));
    }
    if (whole->exit_status != 0) return error::fail(AppError::conda("解压 Micromamba 归档失败"));
  }

  report(on_progress, "正在安装 Micromamba…", false, 0.35);
  auto unpacked = find_extracted_micromamba(tmp);
  if (!unpacked) return error::fail(unpacked.error());
  std::error_code moved;
  // Replaces an existing entry in one step, but cannot cross file systems; when it fails for
  // whatever reason, the copy below is tried.
  fs::rename(*unpacked, program, moved);
  if (moved) {
    // The copy goes to a fresh file: whatever is at the program's name, a link too, is removed
    // as an entry first and never written through.
    std::error_code copied;
    fs::remove(program, copied);
    // copy_file sets the error anew, so a failed remove shows up through the copy: with
    // copy_options::none an entry still at that name makes it fail.
    fs::copy_file(*unpacked, program, fs::copy_options::none, copied);
    if (copied) return error::fail(AppError::io("写入 micromamba 失败: " + copied.message()));
  }
  if (auto executable = toolchain::make_executable(program); !executable) return executable;
  std::error_code ignored;
  fs::remove(archive, ignored);
  // Takes away the source that the copy leaves behind, and the emptied folder after a rename.
  // Errors are ignored because the program is already in place.
  fs::remove_all(tmp / "bin", ignored);
  if (!support::is_existing_file(program)) return error::fail(AppError::conda("Micromamba 安装后未找到可执行文件"));
  return {};
}

// Call it with mamba_write_lock held, as ensure_welcome_environment does: it clears mamba's own
// lock and may delete and rebuild the whole prefix.
error::Result<void> create_python_environment(const fs::path& data_dir, const WelcomeProgressCallback& on_progress) {
  const fs::path python = toolchain::python_bin(data_dir);
  if (support::is_existing_file(python)) {
    report(on_progress, "Python 沙箱已存在，跳过创建", false, 0.45);
    return {};
  }
  const fs::path prefix = data_dir / "env";
  // Reached only when the interpreter is missing, so whatever is at the prefix counts as half-made
  // and is deleted whole, with any packages in it.
  if (std::error_code ec; fs::exists(prefix, ec)) {
    logs::warn(kInitLog, "发现不完整的 Python 沙箱 {}，正在清理后重建", support::path_text(prefix));
    fs::remove_all(prefix, ec);
    if (ec) {
      return error::fail(
          AppError::conda(fmt::format("清理不完整环境失败 {}: {}", support::path_text(prefix), ec.message())));
    }
  }

  report(on_progress, "正在创建 Python 沙箱环境（可能需要几分钟）…", false, 0.40);
  if (auto cleared = toolchain::clear_stale_mamba_lock(data_dir); !cleared) return cleared;
  const fs::path root_prefix = data_dir / "mamba";
  if (auto made = create_folders({root_prefix, prefix}); !made) return made;

  logs::info(kInitLog, "执行: micromamba create -y -p {} python=3.11 -c conda-forge --override-channels",
             support::path_text(prefix));
  support::SpawnOptions create;
  create.program = toolchain::micromamba_bin(data_dir);
  // There is nobody to answer a prompt, hence -y. With --override-channels the channels of a
  // user's own configuration are left out, and conda-forge is the one source.
  create.args = {"create", "-y", "-p", prefix.string(), "python=3.11", "-c", "conda-forge", "--override-channels"};
  // Keeps micromamba's root, with its package cache, inside the data folder instead of its default
  // place in the user's home.
  create.envs = {{"MAMBA_ROOT_PREFIX", support::path_text(root_prefix)}};
  const auto limit = support::timings().base_environment_create_limit;
  const auto created = run_step(std::move(create), limit);
  // A prefix without its interpreter is never left behind for the next run to trip over.
  const RemoveTreeUnlessKept half_made{prefix};
  if (!created) return error::fail(AppError::conda("启动 micromamba create 失败: " + created.error().detail));
  if (auto stopped = ended_early(*created, "创建 Python 沙箱", "micromamba create", limit)) {
    return error::fail(AppError::conda(*stopped));
  }
  if (created->exit_status != 0) {
    return error::fail(
        AppError::conda("micromamba create 失败，退出码: " + support::optional_exit_status(created->exit_status)));
  }
  // Exit status 0 is not enough: the interpreter is what the next run and verify_environment look
  // for, so it must exist before the prefix is kept.
  if (!support::is_existing_file(python)) {
    return error::fail(AppError::conda("环境创建完成但未找到 Python: " + support::path_text(python)));
  }
  // Each return between the guard and this line removes the prefix; from here on it stays.
  half_made.keep();
  report(on_progress, "Python 沙箱创建完成", false, 0.45);
  return {};
}

// The SDK is unpacked into a folder of tmp and moved into place in one rename, so
// an interrupted or failed unpack never leaves a google-cloud-sdk that looks installed.
error::Result<void> install_google_cloud_sdk(const fs::path& data_dir, const WelcomeProgressCallback& on_progress,
                                             const DownloadCallback& on_download) {
  const fs::path gcloud = toolchain::gcloud_bin(data_dir);
  if (support::is_existing_file(gcloud)) {
    report(on_progress, "Google Cloud SDK 已存在，跳过安装", false, 0.55);
    return {};
  }
  report(on_progress, "正在下载 Google Cloud SDK…", false, 0.48);
  const fs::path tmp = data_dir / "tmp";
  // Made again here because install_micromamba returns before creating tmp when its program
  // already exists.
  if (auto made = create_folders({tmp}); !made) return made;
  const fs::path archive = tmp / "google-cloud-cli.tgz";
  if (auto fetched = download_pinned("Google Cloud SDK", support::endpoints().cloud_sdk_archive, archive, on_download);
      !fetched)
    return fetched;

  report(on_progress, "正在解压 Google Cloud SDK…", false, 0.52);
  const RemoveTreeOnExit staging{tmp / "google-cloud-sdk.unpacking"};
  std::error_code ignored;
  // A process that was killed never ran the guard's destructor, so files of an earlier unpacking
  // may still be here and would mix with the new ones.
  fs::remove_all(staging.path, ignored);
  if (auto made = create_folders({staging.path}); !made) return made;
  const auto unpack_limit = support::timings().toolchain_unpack_limit;
  const auto unpacked = run_step(tar({"-xzf", archive.string(), "-C", staging.path.string()}), unpack_limit);
  if (!unpacked) return error::fail(AppError::gcloud("解压 Google Cloud SDK 失败: " + unpacked.error().detail));
  if (auto stopped = ended_early(*unpacked, "解压 Google Cloud SDK", "tar", unpack_limit)) {
    return error::fail(AppError::gcloud(*stopped));
  }
  if (unpacked->exit_status != 0) return error::fail(AppError::gcloud("解压 Google Cloud SDK 归档失败"));
  // Removed by hand, since the archive lies in tmp beside the staging folder and the guard does
  // not cover it.
  fs::remove(archive, ignored);

  const fs::path staged_sdk = staging.path / "google-cloud-sdk";
  // Passing the staging folder as the data root gives the place of gcloud inside the unpacked
  // tree, so the SDK is checked before it replaces anything.
  const fs::path staged_gcloud = toolchain::gcloud_bin(staging.path);
  if (auto executable = toolchain::make_executable(staged_gcloud); !executable) return executable;
  if (!support::is_existing_file(staged_gcloud)) {
    return error::fail(AppError::gcloud("安装后未找到 gcloud: " + support::path_text(gcloud)));
  }
  // A google-cloud-sdk without gcloud is what an older, interrupted installation left.
  const fs::path sdk = data_dir / "google-cloud-sdk";
  std::error_code placed;
  // A rename cannot replace a folder that has content, so the old tree goes first. If that fails
  // the rename is skipped, and the one error code reports either step.
  fs::remove_all(sdk, placed);
  if (!placed) fs::rename(staged_sdk, sdk, placed);
  if (placed) return error::fail(AppError::from_io(placed));

  if (auto made = create_folders({toolchain::gcloud_config_dir(data_dir)}); !made) return made;
  report(on_progress, "Google Cloud SDK 安装完成", false, 0.55);
  return {};
}

// Existence and full progress are fixed because both callers get here only after
// verify_environment has succeeded.
WelcomeEnvInitResult ready_toolchain(const fs::path& data_dir, bool already_installed, std::string message) {
  return WelcomeEnvInitResult{
      .is_env_exists = true,
      .already_installed = already_installed,
      .progress = 1.0,
      .message = std::move(message),
      .data_dir = support::path_text(data_dir),
      .gcloud_path = support::path_text(toolchain::gcloud_bin(data_dir)),
      .python_path = support::path_text(toolchain::python_bin(data_dir)),
  };
}

}  // namespace

error::Result<WelcomeEnvInitResult> ensure_welcome_environment(const WelcomeProgressCallback& on_progress,
                                                               const DownloadCallback& on_download) {
  // Held until the function returns. A second caller waits here, and after a successful first
  // installation its own check passes and it answers "already installed".
  const std::lock_guard writing(toolchain::mamba_write_lock());
  // Follows the lock on purpose: rearming while still waiting would wipe out a stop meant for the
  // installation under way. Without it, a stop left from an earlier run would end the first
  // download at once.
  rearm_toolchain_download_stop();
  const fs::path data_dir = toolchain::tessellar_data_dir();
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) {
    return error::fail(AppError::config(
        fmt::format("无法创建 Tessellar 数据目录 {}: {}", support::path_text(data_dir), ec.message())));
  }

  report(on_progress, "正在检测本地研究环境…", false, 0.0);
  const auto version_limit = support::timings().gcloud_version_check_limit;
  // A failed check is no error yet: its text is dropped and the installers run.
  if (verify_environment(data_dir, version_limit)) {
    report(on_progress, "本地研究环境已就绪", true, 1.0);
    return ready_toolchain(data_dir, true, "本地研究环境已存在，跳过安装");
  }
  if (auto installed = install_micromamba(data_dir, on_progress, on_download); !installed)
    return error::fail(installed.error());
  // Needs the micromamba that the step before provides, so these two cannot change places.
  if (auto created = create_python_environment(data_dir, on_progress); !created) return error::fail(created.error());
  if (auto installed = install_google_cloud_sdk(data_dir, on_progress, on_download); !installed) {
    return error::fail(installed.error());
  }

  report(on_progress, "正在启动环境自检…", false, 0.85);
  // When the programs all exist but gcloud does not run, the three installers skip their work and
  // this check is what reports the failure.
  if (auto verified = verify_environment(data_dir, version_limit); !verified) return error::fail(verified.error());
  report(on_progress, "环境自检通过，一切就绪", true, 1.0);
  return ready_toolchain(data_dir, false, "本地研究环境安装并自检成功");
}

// Looks for both files first, which is cheap and gives a precise message, and only then starts
// gcloud. Python is looked for but not run.
error::Result<void> verify_environment(const fs::path& data_root,
                                       std::optional<std::chrono::milliseconds> version_time_limit) {
  const fs::path python = toolchain::python_bin(data_root);
  if (!support::is_existing_file(python)) {
    return error::fail(AppError::conda("未找到 Python 沙箱: " + support::path_text(python)));
  }
  const fs::path gcloud = toolchain::gcloud_bin(data_root);
  if (!support::is_existing_file(gcloud)) {
    return error::fail(AppError::gcloud("未找到 gcloud: " + support::path_text(gcloud)));
  }
  auto command = toolchain::prepare_gcloud_command(data_root);
  if (!command) return error::fail(command.error());
  command->args = {"--version"};
  const auto run = support::run_captured(std::move(*command), version_time_limit);
  if (!run) return error::fail(AppError::gcloud("启动 gcloud 失败: " + run.error().detail));
  if (run->timed_out) {
    return error::fail(
        AppError::gcloud(fmt::format("{} 未在 {} 毫秒内结束，已终止", kVersionCheck,
                                     version_time_limit.value_or(std::chrono::milliseconds::zero()).count())));
  }
  // The exit status alone decides; the version that gcloud prints is not read.
  if (run->exit_status == 0) return {};

  const std::string standard_error = toolchain::normalize_output(run->standard_error);
  const std::string standard_output = toolchain::normalize_output(run->standard_output);
  // The most telling text wins: standard error, then standard output, and the bare exit status
  // only when both are empty after normalising.
  if (!standard_error.empty())
    return error::fail(AppError::gcloud(fmt::format("{} 失败: {}", kVersionCheck, standard_error)));
  if (!standard_output.empty()) {
    return error::fail(AppError::gcloud(fmt::format("{} 失败: {}", kVersionCheck, standard_output)));
  }
  return error::fail(AppError::gcloud(
      fmt::format("{} 失败，退出码: {}", kVersionCheck, support::optional_exit_status(run->exit_status))));
}

namespace {

// The download's own file, made here, so that curl never writes through a link at its name.
error::Result<support::UniqueFd> create_download_file(const fs::path& destination) {
  // Mode 0640: the owner reads and writes, the group reads.
  auto file = support::create_fresh_file(destination, S_IRUSR | S_IWUSR | S_IRGRP);
  if (!file) {
    return error::fail(AppError::io(
        fmt::format("下载失败: 无法写入下载文件 {}: {}", support::path_text(destination), file.error().message())));
  }
  return std::move(*file);
}

}  // namespace

// Fetches one file and judges the run, but does not check the content: the digest is
// download_pinned's task. The descriptor made here stays open throughout, so curl writes to, and
// the size is taken from, the same file.
error::Result<void> curl_download(std::string_view what, const support::PinnedDownload& download,
                                  const fs::path& destination, const DownloadCallback& on_download) {
  const std::string_view url = download.url;
  // A bare file name has an empty parent path, and then there is no folder to make.
  if (destination.has_parent_path()) {
    if (auto made = create_folders({destination.parent_path()}); !made) return made;
  }
  auto file = create_download_file(destination);
  if (!file) return error::fail(std::move(file.error()));
  // A download cut short is never mistaken for an archive by a later run.
  RemoveTreeUnlessKept partial{destination};
  const auto& limits = support::timings().toolchain_download;
  // curl refuses a body announced past the bound; one sent in chunks meets the file size limit
  // its process runs under instead. It writes, unbuffered so the meter sees each byte, to the
  // file made above, which it gets as descriptor 3 and reopens (to truncate it for a retry).
  support::SpawnOptions curl;
  curl.program = "prlimit";
  curl.search_path = true;
  curl.passed_descriptors = {file->get()};
  // prlimit sets the limit and then becomes curl; "--" ends its own options. With max_bytes 1000
  // both --fsize and --max-filesize get 1000, and a connect limit of 1500 ms is written "1.500". A
  // transfer slower than --speed-limit for the whole --speed-time is given up, and redirects may
  // lead to https only. The address has to stay last, because the loopback case inserts in front
  // of it.
  curl.args = {fmt::format("--fsize={}", download.max_bytes),
               "--",
               "curl",
               "-fsSL",
               "--no-buffer",
               "--retry",
               std::to_string(limits.retries),
               "--retry-delay",
               std::to_string(limits.retry_delay.count()),
               "--connect-timeout",
               fmt::format("{:.3f}", std::chrono::duration<double>(limits.connect).count()),
               "--speed-limit",
               std::to_string(limits.stall_bytes_per_second),
               "--speed-time",
               std::to_string(limits.stall_window.count()),
               "--proto-redir",
               "=https",
               "--max-redirs",
               "3",
               "--max-filesize",
               std::to_string(download.max_bytes),
               "--write-out",
               std::string(kCurlTransferFormat),
               "-o",
               "/proc/self/fd/3",
               std::string(url)};
  // A test server's download connects to this machine only, wherever a redirect points.
  if (const auto origin = support::parse_absolute_url(url); origin && support::is_loopback_host(origin->host)) {
    curl.args.insert(curl.args.end() - 1, {"--connect-to", "::127.0.0.1:"});
  }
  // The meter lives just as long as curl runs: leaving the lambda joins its thread, so no byte
  // report arrives once the result is being judged. The command is moved from, so the lambda can
  // run once only.
  auto run = [&] {
    const DownloadMeter meter{destination, support::timings().download_report_interval, on_download};
    // limits.total spans the whole curl process, its retries and the pauses between them included,
    // not each attempt.
    return support::run_captured(std::move(curl), support::RunLimits{limits.total, true, toolchain_download_stop_fd()});
  }();
  if (!run) return error::fail(AppError::io("启动 curl 失败: " + run.error().detail));
  struct stat written {};
  // Asked of the descriptor, not the path, so it is the size of the file curl was given even if
  // the name has changed hands. A failed fstat counts as 0 bytes.
  const std::uint64_t size = ::fstat(file->get(), &written) == 0 ? static_cast<std::uint64_t>(written.st_size) : 0;
  // Gets the limits along with the run, so that its text can name the one that was hit; an empty
  // answer means the download succeeded.
  if (auto failure = download_failure(*run, {.what = what,
                                             .url = url,
                                             .destination = support::path_text(destination),
                                             .max_bytes = download.max_bytes,
                                             .written = size,
                                             .stall_window = limits.stall_window,
                                             .total_limit = limits.total})) {
    return error::fail(AppError::io(std::move(*failure)));
  }
  partial.keep();
  return {};
}

error::Result<fs::path> find_extracted_micromamba(const fs::path& folder) {
  for (const fs::path& candidate : {folder / "bin" / "micromamba", folder / "bin" / "micromamba.exe",
                                    folder / "Library" / "bin" / "micromamba.exe"}) {
    // The first hit wins, so bin/micromamba is taken even when one of the .exe names exists too.
    if (support::is_existing_file(candidate)) return candidate;
  }
  return error::fail(AppError::conda("解压后未找到 micromamba 可执行文件"));
}

// Logs a rounded percentage but hands on the clamped fraction: 0.35 is logged as 35% and reported
// as 0.35, and 1.2 would become 1.0. The callback runs on the installing thread while the write
// lock is held, so a slow one delays the installation.
void report(const WelcomeProgressCallback& on_progress, std::string_view message, bool exists, double fraction) {
  const double clamped = std::clamp(fraction, 0.0, 1.0);
  logs::info(kInitLog, "{:.0f}% — {} (exists={})", clamped * 100, message, exists);
  if (on_progress) on_progress(message, exists, clamped);
}

}  // namespace tessellar::welcome
