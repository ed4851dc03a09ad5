#include "executor/step_runner.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "executor/line_splitter.hpp"
#include "executor/live_process_groups.hpp"
#include "executor/progress_estimate.hpp"
#include "executor/secret_redaction.hpp"
#include "logs/logger.hpp"
#include "shell/paced_emission.hpp"
#include "support/step_supervisor.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"

namespace tessellar::executor {
namespace {

using Clock = std::chrono::steady_clock;
using support::UniqueFd;

constexpr std::size_t kBatchLimit = 24;
constexpr std::size_t kReadChunk = 4096;

// Called through syscall(): the C library's declaration of pidfd_open lacks C linkage here.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

error::AppError system_error(int code) {
  return error::AppError::from_io(std::error_code(code, std::system_category()));
}

struct OutputStream {
  OutputStream(std::string_view stream_type, UniqueFd stream_fd, std::string_view task_id)
      : type(stream_type), fd(std::move(stream_fd)), payloads(task_id, stream_type) {}

  std::string_view type;
  UniqueFd fd;
  LineSplitter splitter;
  // One per stream: a private key printed over several lines is redacted whole.
  SecretRedactor redactor;
  StreamLogWriter payloads;
  bool ended = false;
};

// Marks a piece of an overlong line: in the log after each piece that the next one continues,
// and for the page after the start of the line, which is all of it the page receives.
constexpr std::string_view kLineGoesOn = " […]";

// What the step does with its output lines: log them, batch them into "cli-stream-log" events
// and estimate progress from them. A line's event is written when the line arrives, and its
// progress estimated then; both go out in the line's turn, the progress first.
class StepOutput {
 public:
  StepOutput(const EventEmitter& emit, const EngineRequest& step) : emit_(emit), step_(step) {
    batch_.reserve(kBatchLimit);
  }

  void add_to_batch(OutputStream& stream, std::string_view line, LinePart part) {
    log_line(stream, line, part);
    if (auto shown = shown_to_page(line, part)) batch_.push_back(prepare(stream, *shown));
    if (batch_.size() >= kBatchLimit) flush();
  }

  void deliver_at_once(OutputStream& stream, std::string_view line, LinePart part) {
    log_line(stream, line, part);
    if (auto shown = shown_to_page(line, part)) publish(prepare(stream, *shown));
  }

  void flush() {
    for (auto& entry : batch_) publish(std::move(entry));
    batch_.clear();
  }

  bool has_pending() const { return !batch_.empty(); }

 private:
  struct PreparedLine {
    std::optional<ProgressReport> progress;
    std::string payload_json;
  };

  // "[task][stream] line", composed in a buffer the step reuses: a line costs no format of its own.
  void log_line(OutputStream& stream, std::string_view line, LinePart part) {
    if (!logs::enabled(logs::Level::Info)) return;
    log_message_.assign(1, '[').append(step_.task_id).append("][").append(stream.type).append("] ");
    // Tool output may print credentials; the page still receives the line unchanged.
    stream.redactor.append_redacted(log_message_, line);
    if (part == LinePart::First || part == LinePart::Middle) log_message_.append(kLineGoesOn);
    logs::info("cli_task", log_message_);
  }

  // The page gets a line whole, a longer one as its start with the mark.
  std::optional<std::string_view> shown_to_page(std::string_view line, LinePart part) {
    if (part == LinePart::Middle || part == LinePart::Last) return std::nullopt;
    const std::string_view shown = support::utf8_prefix(line, kMaxStreamLogText);
    if (part == LinePart::Whole && shown.size() == line.size()) return line;
    marked_.assign(shown).append(kLineGoesOn);
    return marked_;
  }

  PreparedLine prepare(const OutputStream& stream, std::string_view shown) {
    return {raise_progress(mark_, step_.progress_mode, shown), stream.payloads.payload(shown)};
  }

  void publish(PreparedLine line) {
    if (line.progress) emit_progress(emit_, step_.task_id, line.progress->message, line.progress->progress);
    emit_stream_log_text(emit_, std::move(line.payload_json));
  }

  const EventEmitter& emit_;
  const EngineRequest& step_;
  std::vector<PreparedLine> batch_;
  ProgressMark mark_;
  std::string log_message_;
  std::string marked_;
};

enum class ReadResult { Data, Ended };

// One read of at most 4096 bytes; the complete lines (and pieces) go to `on_line`.
template <class OnLine>
ReadResult read_chunk(OutputStream& stream, OnLine&& on_line) {
  std::array<char, kReadChunk> buffer;
  for (;;) {
    const ssize_t n = read(stream.fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      // The read's lines reach the log file in one write.
      const logs::RecordBatch batch;
      stream.splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), on_line);
      return ReadResult::Data;
    }
    if (n == 0) {
      stream.splitter.finish(on_line);
    } else if (errno == EINTR) {
      continue;
    } else {
      logs::write(logs::Level::Debug, "executor",
                  fmt::format("读流结束: {}", std::error_code(errno, std::system_category()).message()));
      stream.splitter.discard();
    }
    stream.ended = true;
    stream.fd.reset();
    return ReadResult::Ended;
  }
}

template <class Rep, class Period>
timespec to_timespec(std::chrono::duration<Rep, Period> d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return timespec{static_cast<time_t>(secs.count()), static_cast<long>(rest.count())};
}

// A timer descriptor that becomes readable after `first` and then every `period` (0: once).
UniqueFd make_timer(timespec first, timespec period) {
  UniqueFd timer(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!timer.valid()) return timer;
  const itimerspec spec{period, first};
  if (timerfd_settime(timer.get(), 0, &spec, nullptr) != 0) timer.reset();
  return timer;
}

void consume_timer(int fd) {
  std::uint64_t expirations = 0;
  [[maybe_unused]] ssize_t n = read(fd, &expirations, sizeof expirations);
}

int poll_ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<decltype(left)>(left, 0));
}

// After the exit: reads the stream to its end, at the latest until `deadline`. True when ended.
bool drain_until(OutputStream& stream, StepOutput& output, Clock::time_point deadline) {
  const auto deliver = [&](std::string_view line, LinePart part) { output.deliver_at_once(stream, line, part); };
  while (!stream.ended) {
    pollfd entry{stream.fd.get(), POLLIN, 0};
    const int ready = poll(&entry, 1, poll_ms_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    read_chunk(stream, deliver);
  }
  return true;
}

// After the exit: both streams to their ends, stdout first. A descendant that still holds a pipe
// when the drain limit has passed is killed with the group, so the step cannot hang on it.
void drain_after_exit(const EngineRequest& step, pid_t child, OutputStream& out, OutputStream& err,
                      StepOutput& output) {
  const auto& limits = support::timings();
  const auto deadline = Clock::now() + limits.task_output_drain_limit;
  if (drain_until(out, output, deadline) && drain_until(err, output, deadline)) return;
  logs::warn("executor", "任务 [{}] 退出后输出流仍被后代进程占用，终止进程组", step.task_id);
  kill(-child, SIGKILL);
  const auto grace = Clock::now() + limits.task_kill_grace;
  drain_until(out, output, grace);
  drain_until(err, output, grace);
}

void terminate_process_tree(pid_t child) {
  // Unlisted first: the quit's clean-up must not signal a group id that is reused once reaped.
  forget_live_process_group(child);
  support::stop_supervised(child, support::timings().task_kill_grace);
}

error::Result<std::int32_t> judge_exit(pid_t child) {
  forget_live_process_group(child);
  auto status = support::wait_for_child(child);
  if (!status) return error::fail(error::AppError::from_io(status.error()));
  if (*status == 0) return 0;
  const int code = support::exit_code_of(*status);
  return error::fail(error::AppError::cli_execution(code, fmt::format("命令返回非零退出状态 (code={})", code)));
}

}  // namespace

error::Result<std::int32_t> execute_step(const EventEmitter& emit, const EngineRequest& step,
                                         const CancelReceiver& cancel) {
  // The output lines and their log records go at the pages' pace; this thread holds no lock.
  const shell::PacedEmissionScope paced;
  logs::info("executor", "启动任务 [{}]: {} {}", step.task_id, support::path_text(step.program),
             support::debug_list(redact_arguments(step.args)));

  support::SpawnOptions options;
  options.program = step.program;
  options.args = step.args;
  options.envs = step.envs;
  options.cwd = step.cwd;
  options.own_process_group = true;
  options.stdout_mode = support::ChildStream::Pipe;
  options.stderr_mode = support::ChildStream::Pipe;
  // Under a supervisor that adopts what the command's descendants orphan, so that a stop reaches
  // them even after they left the group and their parents.
  auto spawned = support::spawn_supervised(options, support::timings().task_kill_grace);
  if (!spawned) return error::fail(error::AppError::from_io(spawned.error()));
  const pid_t child = spawned->pid;
  add_live_process_group(child);

  UniqueFd exit_fd(open_pidfd(child));
  if (!exit_fd.valid()) {
    const int code = errno;
    terminate_process_tree(child);
    return error::fail(system_error(code));
  }

  OutputStream out("stdout", std::move(spawned->stdout_pipe), step.task_id);
  OutputStream err("stderr", std::move(spawned->stderr_pipe), step.task_id);
  StepOutput output(emit, step);
  const auto tick_period = support::timings().task_output_tick;
  UniqueFd tick = make_timer(timespec{0, 1}, to_timespec(tick_period));
  UniqueFd deadline;
  if (step.timeout) {
    // An all-zero expiry would disarm the timer: a zero limit expires at once instead.
    const timespec limit = step.timeout->count() > 0 ? to_timespec(*step.timeout) : timespec{0, 1};
    deadline = make_timer(limit, timespec{0, 0});
    if (!deadline.valid()) {
      const int code = errno;
      terminate_process_tree(child);
      return error::fail(system_error(code));
    }
  }

  // Branch order decides between events that are ready together: cancel, time-out, output,
  // tick, exit.
  enum Slot { kCancel, kTimeout, kStdout, kStderr, kTick, kExit, kSlots };
  for (;;) {
    std::array<pollfd, kSlots> fds{};
    fds[kCancel] = {cancel.fd(), POLLIN, 0};
    fds[kTimeout] = {deadline.get(), POLLIN, 0};
    fds[kStdout] = {out.ended ? -1 : out.fd.get(), POLLIN, 0};
    fds[kStderr] = {err.ended ? -1 : err.fd.get(), POLLIN, 0};
    // The tick only matters while lines wait in the batch; an idle step sleeps.
    fds[kTick] = {output.has_pending() ? tick.get() : -1, POLLIN, 0};
    fds[kExit] = {exit_fd.get(), POLLIN, 0};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      output.flush();
      terminate_process_tree(child);
      return error::fail(system_error(code));
    }
    const auto ready = [&](Slot slot) { return fds[slot].fd >= 0 && fds[slot].revents != 0; };

    if (ready(kCancel) || ready(kTimeout)) {
      const bool cancelled = ready(kCancel);
      output.flush();
      if (cancelled) {
        logs::warn("executor", "取消任务 [{}]，终止进程组", step.task_id);
      } else {
        logs::warn("executor", "任务 [{}] 超时，终止进程组", step.task_id);
      }
      terminate_process_tree(child);
      return error::fail(cancelled ? error::AppError::task_cancelled(step.task_id)
                                   : error::AppError::task_timeout(step.task_id));
    }
    for (auto [slot, stream] : {std::pair{kStdout, &out}, std::pair{kStderr, &err}}) {
      if (!ready(slot)) continue;
      read_chunk(*stream, [&](std::string_view line, LinePart part) { output.add_to_batch(*stream, line, part); });
    }
    if (ready(kTick)) {
      consume_timer(tick.get());
      output.flush();
    }
    if (ready(kExit)) break;
  }

  output.flush();
  drain_after_exit(step, child, out, err, output);
  return judge_exit(child);
}

}  // namespace tessellar::executor
