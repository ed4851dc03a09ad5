#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/captured_run.hpp"

namespace tessellar::welcome {

// The `--write-out` format whose line, at the end of curl's standard output, download_failure
// reads: "{http_code} {num_connects} {size_download}".
inline constexpr std::string_view kCurlTransferFormat = "%{http_code} %{num_connects} %{size_download}\\n";

// What the page needs to tell a failed download by its kind, in the sentence each kind opens
// with: the user's or the quit's cancel ("已取消"), the server's error status ("服务器返回 HTTP"),
// a stall ("停滞"), no connection ("无法连接下载服务器"), the file not written ("无法写入下载文件"),
// curl missing ("未找到程序"). curl's own words follow on the next line. None when curl succeeded.
struct DownloadFailureContext {
  std::string_view what;  // "Micromamba"
  std::string_view url;
  std::string destination;  // for the texts
  std::uint64_t max_bytes = 0;
  std::uint64_t written = 0;  // the file's size after the run
  std::chrono::seconds stall_window{};
  std::chrono::milliseconds total_limit{};
};
std::optional<std::string> download_failure(const support::CapturedRun& run, const DownloadFailureContext& context);

}  // namespace tessellar::welcome
