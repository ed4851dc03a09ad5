/*
 * Runs download_failure over a table of ended curl runs and compares the whole text it returns,
 * without starting a process. A row brings its own CapturedRun and count of written bytes, while
 * url, destination, bound and time windows are the same for all rows, so a difference in text
 * comes from the run and the count alone. A run that ended well has to give no text; the others
 * give a sentence, followed by curl's own words where it left some.
 */
#include "services/welcome/download_failure.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessellar::welcome {
namespace {

constexpr std::string_view kUrl = "https://dl.example/micromamba.tar.bz2";

support::CapturedRun ended(int status, std::string write_out, std::string standard_error = "") {
  support::CapturedRun run;
  run.exit_status = status;
  run.standard_output = std::move(write_out);
  run.standard_error = std::move(standard_error);
  return run;
}

// Each way curl ends opens its text with the sentence of its kind, curl's words on the next line.
TEST(DownloadFailure, TellsEachEndOfCurlByItsKind) {
  struct Case {
    const char* name;
    support::CapturedRun run;
    std::uint64_t written;
    std::optional<std::string> text;
  };
  support::CapturedRun stopped;
  stopped.stopped = true;
  // Exit status 28 stands twice, and the rest of the run decides: with 2048 bytes received it is a
  // stall, with a write-out of "000 0 0" and nothing written it is a failed connection. Where
  // standard error is empty, as for the refused connection, the text ends without a trailing line
  // break. Status 1 has no sentence of its own, so curl's words follow the url directly.
  const std::vector<Case> cases = {
      {"finished", ended(0, "200 1 2048\n"), 2048, std::nullopt},
      {"the user's cancel", stopped, 0, "下载 Micromamba 已取消 (https://dl.example/micromamba.tar.bz2): 用户取消"},
      {"an error status", ended(22, "404 1 0\n", "curl: (22) The requested URL returned error: 404"), 0,
       "下载失败 (https://dl.example/micromamba.tar.bz2): 服务器返回 HTTP 404\n"
       "curl: (22) The requested URL returned error: 404"},
      {"a stall after the first bytes, its write-out after a retry's warning",
       ended(28, "Warning: retrying\n200 1 2048\n", "curl: (28) Operation too slow."), 2048,
       "下载 Micromamba 停滞 (https://dl.example/micromamba.tar.bz2): 已收到 2048 字节后，60 秒内没有足够的新数据\n"
       "curl: (28) Operation too slow."},
      {"a connection that never came", ended(28, "000 0 0\n", "curl: (28) Connection timeout after 10001 ms"), 0,
       "下载失败 (https://dl.example/micromamba.tar.bz2): 无法连接下载服务器\ncurl: (28) Connection timeout after "
       "10001 ms"},
      {"a refused connection", ended(7, "000 0 0\n"), 0,
       "下载失败 (https://dl.example/micromamba.tar.bz2): 无法连接下载服务器"},
      {"a file that could not be written", ended(23, "200 1 512\n", "curl: (23) Failure writing output to destination"),
       512,
       "下载失败 (https://dl.example/micromamba.tar.bz2): 无法写入下载文件 /data/tmp/micromamba.tar.bz2\n"
       "curl: (23) Failure writing output to destination"},
      {"curl missing", ended(127, "", "prlimit: failed to execute curl: No such file or directory"), 0,
       "下载失败 (https://dl.example/micromamba.tar.bz2): 未找到程序 curl\n"
       "prlimit: failed to execute curl: No such file or directory"},
      {"a body past the bound", ended(-1, ""), 4096,
       "下载失败 (https://dl.example/micromamba.tar.bz2): 超过 4096 字节的上限"},
      {"another end", ended(1, "000 0 0\n", "curl: (1) Protocol \"http\" not supported"), 0,
       "下载失败 (https://dl.example/micromamba.tar.bz2): curl: (1) Protocol \"http\" not supported"},
  };
  for (const auto& c : cases) {
    // The 4096, the 60 seconds and the destination come back in the expected texts, so changing
    // one here means changing its row too.
    const auto text = download_failure(c.run, {.what = "Micromamba",
                                               .url = kUrl,
                                               .destination = "/data/tmp/micromamba.tar.bz2",
                                               .max_bytes = 4096,
                                               .written = c.written,
                                               .stall_window = std::chrono::seconds(60),
                                               .total_limit = std::chrono::minutes(60)});
    // Both sides are optionals, so an empty string would not pass for the nullopt of the finished
    // row.
    EXPECT_EQ(text, c.text) << c.name;
  }
}

}  // namespace
}  // namespace tessellar::welcome
