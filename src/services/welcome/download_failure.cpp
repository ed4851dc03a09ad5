#include "services/welcome/download_failure.hpp"

#include <sstream>

#include <fmt/format.h>

#include "toolchain/toolchain_paths.hpp"

namespace tessellar::welcome {
namespace {

// curl's exit codes this module tells apart.
constexpr int kCouldNotResolveProxy = 5;
constexpr int kCouldNotResolveHost = 6;
constexpr int kCouldNotConnect = 7;
constexpr int kHttpError = 22;
constexpr int kWriteError = 23;
constexpr int kTimedOut = 28;  // connecting took too long, or the transfer stalled
constexpr int kEmptyReply = 52;
constexpr int kSendError = 55;
constexpr int kReceiveError = 56;
// prlimit's statuses when the program it runs could not be executed or found.
constexpr int kCannotExecute = 126;
constexpr int kNotFound = 127;

bool is_connection_failure(int status) {
  switch (status) {
    case kCouldNotResolveProxy:
    case kCouldNotResolveHost:
    case kCouldNotConnect:
    case kEmptyReply:
    case kSendError:
    case kReceiveError: return true;
    default: return false;
  }
}

// The sentence, and on the next line curl's trimmed output when it said anything.
std::string with_output(std::string sentence, const support::CapturedRun& run) {
  const std::string output = toolchain::normalize_output(run.standard_error);
  return output.empty() ? sentence : sentence + "\n" + output;
}

// What curl's `--write-out` line says of the last try.
struct CurlTransfer {
  int http_status = 0;  // 0: no answer was read
  int connects = 0;     // 0: no connection was made
  std::uint64_t received = 0;
};

// The write-out line at the end of curl's standard output; zeros when there is none.
CurlTransfer read_curl_transfer(std::string_view standard_output) {
  while (!standard_output.empty() && (standard_output.back() == '\n' || standard_output.back() == '\r')) {
    standard_output.remove_suffix(1);
  }
  const auto line_start = standard_output.rfind('\n');
  std::istringstream line{
      std::string(line_start == std::string_view::npos ? standard_output : standard_output.substr(line_start + 1))};
  CurlTransfer transfer;
  double received = 0;  // curl writes the size as a number that may carry a fraction
  if (line >> transfer.http_status >> transfer.connects >> received) {
    transfer.received = received > 0 ? static_cast<std::uint64_t>(received) : 0;
    return transfer;
  }
  return {};
}

}  // namespace

std::optional<std::string> download_failure(const support::CapturedRun& run, const DownloadFailureContext& context) {
  const auto& [what, url, destination, max_bytes, written, stall_window, total_limit] = context;
  if (run.quit) return fmt::format("下载 {} 已取消 ({}): 应用正在退出", what, url);
  if (run.stopped) return fmt::format("下载 {} 已取消 ({}): 用户取消", what, url);
  if (run.timed_out) return fmt::format("下载 {} 超时 ({}): {}", what, url, support::ran_too_long("curl", total_limit));
  if (run.exit_status == 0) return std::nullopt;
  const CurlTransfer transfer = read_curl_transfer(run.standard_output);
  if (written >= max_bytes) return fmt::format("下载失败 ({}): 超过 {} 字节的上限", url, max_bytes);
  if (run.exit_status == kTimedOut && transfer.connects > 0) {
    return with_output(fmt::format("下载 {} 停滞 ({}): 已收到 {} 字节后，{} 秒内没有足够的新数据", what, url,
                                   transfer.received, stall_window.count()),
                       run);
  }
  if (run.exit_status == kTimedOut || is_connection_failure(run.exit_status)) {
    return with_output(fmt::format("下载失败 ({}): 无法连接下载服务器", url), run);
  }
  if (run.exit_status == kHttpError && transfer.http_status != 0) {
    return with_output(fmt::format("下载失败 ({}): 服务器返回 HTTP {}", url, transfer.http_status), run);
  }
  if (run.exit_status == kWriteError) {
    return with_output(fmt::format("下载失败 ({}): 无法写入下载文件 {}", url, destination), run);
  }
  if (run.exit_status == kCannotExecute || run.exit_status == kNotFound) {
    return with_output(fmt::format("下载失败 ({}): 未找到程序 curl", url), run);
  }
  return fmt::format("下载失败 ({}): {}", url, toolchain::normalize_output(run.standard_error));
}

}  // namespace tessellar::welcome
