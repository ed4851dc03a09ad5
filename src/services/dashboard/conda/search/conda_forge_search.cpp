/*
 * Runs micromamba as a child process and turns its JSON output into a list of packages. Two
 * detached threads drain the child's output and error pipes while the calling thread polls for its
 * exit and enforces the time limit. Once the child has ended, the buffers are joined and judged
 * together with the exit status. On a timeout or a failed wait the child is killed first and both
 * readers are waited for afterwards.
 */
#include "services/dashboard/conda/search/conda_forge_search.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/dashboard/conda/catalogue/geo_catalog.hpp"
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "support/child_process.hpp"
#include "support/expected.hpp"
#include "support/json_text.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

error::AppError search_error(std::string message) { return error::AppError::conda(std::move(message)); }

const support::Json* entries_of(const support::Json& document) {
  if (document.is_array()) return &document;
  // A "result" member replaces the document as the place to look: when it is not an object or
  // holds none of the lists, the outer document is not tried.
  const auto result = document.is_object() ? document.find("result") : document.end();
  const support::Json& holder = result != document.end() ? *result : document;
  if (!holder.is_object()) return nullptr;
  for (const char* key : {"pkgs", "packages", "list"}) {
    const auto found = holder.find(key);
    if (found != holder.end() && found->is_array()) return &*found;
  }
  return nullptr;
}

std::uint64_t size_of(const support::Json& entry) {
  const auto size = entry.find("size");
  if (size == entry.end() || !size->is_number()) return 0;
  if (size->is_number_unsigned()) return size->get<std::uint64_t>();
  // Signed and fractional numbers take this path: 1536.7 becomes 1536 and -5 becomes 0.
  const double value = std::trunc(size->get<double>());
  // Written as a negated comparison so that NaN, which compares false with everything, also gives
  // 0.
  if (!(value > 0.0)) return 0;
  // The constant is 2^64, the first value that no longer fits; converting such a double to
  // uint64_t would be undefined, so it is capped instead.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::optional<std::string> license_of(const support::Json& entry) {
  const auto license = entry.find("license");
  if (license == entry.end() || !license->is_string()) return std::nullopt;
  const auto trimmed = support::trim_unicode(license->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

support::Expected<std::string, std::error_code> read_to_end(const support::UniqueFd& pipe) {
  std::string bytes;
  std::array<char, 16384> buffer{};
  while (true) {
    const ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
    if (n > 0) {
      bytes.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      // Zero is end of file, which a pipe reports once its write ends are all closed. A read
      // interrupted by a signal falls through both branches and is tried again.
      return bytes;
    } else if (errno != EINTR) {
      return tl::unexpected(std::error_code(errno, std::system_category()));
    }
  }
}

// The first line of a text without its line end; none for an empty text.
std::optional<std::string_view> first_line(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Without a line feed, find gives npos and the whole text is kept; "a\r\nb" gives "a".
  auto line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Kills the child (when it still runs) and lets both readers finish, dropping what they read.
void abandon(pid_t pid, bool reap, PipeReader& out, PipeReader& err) {
  // False is passed when waitpid itself has failed; that path sends the signal and does not wait
  // for the pid again.
  if (reap) {
    support::kill_and_reap(pid);
  } else {
    ::kill(pid, SIGKILL);
  }
  // These waits must follow the kill: a reader finishes only when the pipe closes, so waiting
  // first could block for as long as the child runs.
  out.bytes.wait();
  err.bytes.wait();
}

// Exit status 0 passes the parse result on as it is, even an empty list or a parse error. Any
// other ending, death by a signal included, succeeds only with at least one package: status 1 with
// an empty list and "no match" on the error pipe becomes a failure quoting "no match".
error::Result<std::vector<RemotePackage>> answer_of(int wait_status, const std::string& out, const std::string& err) {
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return parse_micromamba_search_json(out);
  if (support::trim_unicode(out).empty() && support::trim_unicode(err).empty()) {
    return error::fail(search_error("conda-forge 搜索失败"));
  }
  // micromamba sometimes ends with a failure status after printing a usable answer.
  if (auto listed = parse_micromamba_search_json(out); listed && !listed->empty()) return listed;
  const auto line = first_line(err);
  return error::fail(search_error(fmt::format("conda-forge 搜索失败: {}", line ? *line : "未知错误")));
}

}  // namespace

error::Result<std::vector<RemotePackage>> parse_micromamba_search_json(std::string_view text) {
  const auto document = support::parse_json(text);
  if (!document) return error::fail(search_error(fmt::format("无法解析 conda-forge 搜索结果: {}", document.error())));
  std::vector<RemotePackage> packages;
  const support::Json* entries = entries_of(*document);
  // Valid JSON without a known list counts as a search with no hits, not as a failure.
  if (entries == nullptr) return packages;
  // Holds lower-cased names while the result keeps the original letters, so "NumPy" after "numpy"
  // is dropped.
  std::unordered_set<std::string> seen;
  for (const auto& entry : *entries) {
    if (!entry.is_object()) continue;
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    const auto trimmed = support::trim_unicode(name->get_ref<const std::string&>());
    if (trimmed.empty() || !is_safe_search_query(trimmed)) continue;
    // conda-forge lists one entry per build: the first of a name stands for it.
    if (!seen.insert(support::to_ascii_lower(trimmed)).second) continue;
    packages.push_back({std::string(trimmed), size_of(entry), license_of(entry)});
  }
  return packages;
}

PipeReader spawn_pipe_reader(support::UniqueFd pipe) {
  std::promise<support::Expected<std::string, std::error_code>> promise;
  // The future has to be taken before the promise moves into the thread.
  PipeReader reader{promise.get_future()};
  // The thread owns both the pipe and the promise and refers to nothing of the caller, so it may
  // outlive this call. Unlike one from std::async, this future does not block when destroyed, so a
  // caller can drop a reader without waiting.
  std::thread([pipe = std::move(pipe), promise = std::move(promise)]() mutable {
    try {
      promise.set_value(read_to_end(pipe));
    } catch (...) {
      // The promise goes unfulfilled: the joiner sees a reader that died.
    }
  }).detach();
  return reader;
}

error::Result<std::string> join_pipe_reader(PipeReader reader) {
  try {
    // Blocks until the reader is done. A thread that ended without setting a value destroyed its
    // promise, and get() then throws the future_error caught below.
    auto bytes = reader.bytes.get();
    if (!bytes)
      return error::fail(search_error(fmt::format("读取 micromamba search 输出失败: {}", bytes.error().message())));
    return std::move(*bytes);
  } catch (const std::future_error&) {
    return error::fail(search_error("读取 micromamba search 输出失败"));
  }
}

error::Result<std::vector<RemotePackage>> run_micromamba_search(const VolumeToolchain& toolchain,
                                                                std::string_view query) {
  support::SpawnOptions options;
  options.program = toolchain.program;
  options.args = {"search", std::string(query), "-c", "conda-forge", "--override-channels", "--json"};
  options.envs = toolchain.env;
  options.stdout_mode = support::ChildStream::Pipe;
  options.stderr_mode = support::ChildStream::Pipe;
  auto child = support::spawn_child(options);
  if (!child) return error::fail(search_error(fmt::format("启动 micromamba search 失败: {}", child.error().message())));

  // Both readers start before the wait loop: a child that fills a pipe nobody reads would block in
  // its write and run into the time limit.
  PipeReader out = spawn_pipe_reader(std::move(child->stdout_pipe));
  PipeReader err = spawn_pipe_reader(std::move(child->stderr_pipe));
  const auto started = std::chrono::steady_clock::now();
  const auto& limits = support::timings();
  int wait_status = 0;
  while (true) {
    // With WNOHANG, 0 means the child is still running; that case and an interrupted call go on to
    // the time check. Since the exit is tested before the clock, a child that ended during the
    // last sleep still counts, even past the limit.
    const pid_t ended = ::waitpid(child->pid, &wait_status, WNOHANG);
    if (ended == child->pid) break;
    if (ended < 0 && errno != EINTR) {
      const std::error_code failure(errno, std::system_category());
      abandon(child->pid, false, out, err);
      return error::fail(search_error(fmt::format("micromamba search 异常: {}", failure.message())));
    }
    if (std::chrono::steady_clock::now() - started >= limits.package_search_time_limit) {
      abandon(child->pid, true, out, err);
      return error::fail(search_error("conda-forge 搜索超时"));
    }
    std::this_thread::sleep_for(limits.package_search_poll);
  }

  // When the output reader failed, the error reader is left to finish on its own.
  auto stdout_bytes = join_pipe_reader(std::move(out));
  if (!stdout_bytes) return error::fail(stdout_bytes.error());
  auto stderr_bytes = join_pipe_reader(std::move(err));
  if (!stderr_bytes) return error::fail(stderr_bytes.error());
  return answer_of(wait_status, support::lossy_utf8(*stdout_bytes), support::lossy_utf8(*stderr_bytes));
}

error::Result<std::vector<RemotePackage>> search_conda_forge(const fs::path& data_root, std::string_view query) {
  auto toolchain = data_root_toolchain(data_root, MambaRootFailure::Dropped);
  if (!toolchain) return error::fail(std::move(toolchain.error()));
  return run_micromamba_search(*toolchain, query);
}

}  // namespace tessellar::conda
