#include "toolchain/mamba_write_lock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "logs/logger.hpp"
#include "support/captured_run.hpp"
#include "support/text.hpp"

namespace tessellar::toolchain {
namespace {

namespace fs = std::filesystem;

// Whether pgrep lists a micromamba process other than this one. A pgrep that cannot run or
// finds nothing counts as no holder.
bool live_micromamba_elsewhere() {
  auto run = support::run_captured("pgrep", {"-f", "micromamba"});
  if (!run || run->exit_status != 0) return false;

  const std::string own = std::to_string(getpid());
  const std::string text = support::lossy_utf8(run->standard_output);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = support::trim_unicode(std::string_view(text).substr(start, end - start));
    if (!line.empty() && line != own) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

support::FifoMutex& mamba_write_lock() {
  static support::FifoMutex& lock = *new support::FifoMutex;
  return lock;
}

error::Result<void> clear_stale_mamba_lock(const fs::path& data_root) {
  const fs::path lock_file = data_root / "mamba" / "pkgs" / "pkgs.lock";
  if (struct stat info{}; stat(lock_file.c_str(), &info) != 0) return {};

  if (live_micromamba_elsewhere()) {
    logs::info("welcome_env", "检测到存活的 micromamba 进程，保留锁文件 {}", support::path_text(lock_file));
    return {};
  }
  logs::warn("welcome_env", "检测到陈旧的 mamba 锁文件 {}，正在清理", support::path_text(lock_file));
  // unlink, not remove(): a folder in the lock's place is an error, not something to delete.
  if (unlink(lock_file.c_str()) != 0) {
    const std::error_code failure(errno, std::system_category());
    return error::fail(error::AppError::conda(
        fmt::format("清理陈旧的 mamba 锁失败 {}: {}", support::path_text(lock_file), failure.message())));
  }
  return {};
}

}  // namespace tessellar::toolchain
