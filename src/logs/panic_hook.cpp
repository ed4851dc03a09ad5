#include "logs/panic_hook.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "logs/record_buffer.hpp"
#include "support/app_locations.hpp"
#include "support/expected.hpp"
#include "support/file_write.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace tessellar::logs {
namespace {

constexpr std::string_view kHeading = "【FATAL CRASH】线程 Panic 导致程序崩溃!\n位置: [";
constexpr std::string_view kReasonLabel = "]\n原因: ";
constexpr std::string_view kBacktraceLabel = "\n\nBacktrace:\n";
// std::terminate and signals do not know the source position of the failure.
constexpr std::string_view kUnknownLocation = "unknown:0:0";
constexpr std::string_view kUnreadableReason = "无法解析的自定义 Panic 信息";
constexpr int kMaxFrames = 128;

struct FatalSignal {
  int number;
  std::string_view reason;
};
constexpr std::array<FatalSignal, 5> kFatalSignals{{
    {SIGSEGV, "收到致命信号 SIGSEGV"},
    {SIGABRT, "收到致命信号 SIGABRT"},
    {SIGBUS, "收到致命信号 SIGBUS"},
    {SIGFPE, "收到致命信号 SIGFPE"},
    {SIGILL, "收到致命信号 SIGILL"},
}};

struct HookState {
  std::mutex mutex;
  bool installed = false;
  PanicHookOptions options;
};

HookState& hook_state() {
  static auto& state = *new HookState;
  return state;
}

// A folder's path as the signal handler can use it: NUL-terminated, no allocation.
struct SignalPath {
  char text[PATH_MAX];
  std::size_t length;
};

// What the signal handler needs, prepared while allocating is still allowed. Plain data with
// constant initialisation, so the handler never runs an initialiser. The log folder is the
// current one, or the legacy one while that is in use (as `folder_in_use` decides).
struct SignalTarget {
  SignalPath current;
  SignalPath legacy;  // empty when the folder was given
  std::chrono::system_clock::time_point (*now)();
};
SignalTarget signal_target;
std::atomic<bool> signal_report_started{false};
// Room to report a stack overflow, which leaves no stack for the handler.
alignas(16) char alternate_stack[64 * 1024];

std::string capture_backtrace() {
  std::array<void*, kMaxFrames> frames{};
  const int count = ::backtrace(frames.data(), kMaxFrames);
  struct FreeSymbols {
    void operator()(char** symbols) const { std::free(symbols); }
  };
  const std::unique_ptr<char*, FreeSymbols> symbols(::backtrace_symbols(frames.data(), count));
  if (!symbols) return {};
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text.push_back('\n');
    text.append(symbols.get()[i]);
  }
  return text;
}

PanicHookOptions current_options() {
  auto& state = hook_state();
  std::lock_guard lock(state.mutex);
  return state.options;
}

void log_crash(const std::string& report) noexcept {
  try {
    error("panic", "{}", verbatim(report));
    flush();
  } catch (...) {
    // A sink that fails costs the log record; the crash file is still written.
  }
}

void write_crash_file(const PanicHookOptions& options, const std::string& report) noexcept {
  try {
    const auto log_dir = options.log_dir.empty() ? app_log_dir() : options.log_dir;
    std::error_code ec;
    std::filesystem::create_directories(log_dir, ec);
    support::drop_result(
        support::write_whole_file(log_dir / crash_file_name(support::unix_seconds(options.now())), report + '\n', 0644),
        "a crash that cannot leave its report has nowhere else to say so");
  } catch (...) {
    // Best effort: a crash report that cannot be written leaves only what was logged.
  }
}

// Runs on the failing thread; it never fails and never throws.
void report_crash(std::string_view location, std::string_view reason) noexcept {
  // A panic raised while reporting one (a failing sink, say) is not reported again: that would
  // recurse, and the first report is the one that explains the crash.
  thread_local bool reporting = false;
  if (reporting) return;
  reporting = true;
  try {
    // The reason may carry text from outside; only the report's own line breaks start its lines.
    const auto report = crash_report(location, support::escape_control_characters(reason), capture_backtrace());
    log_crash(report);
    write_crash_file(current_options(), report);
  } catch (...) {
    // Building the report ran out of memory; nothing more can be done.
  }
  reporting = false;
}

bool hook_installed() {
  auto& state = hook_state();
  std::lock_guard lock(state.mutex);
  return state.installed;
}

[[noreturn]] void on_terminate() noexcept {
  if (const auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const Panic&) {
      // Reported when it was raised.
    } catch (const std::exception& e) {
      report_crash(kUnknownLocation, e.what());
    } catch (const std::string& text) {
      report_crash(kUnknownLocation, text);
    } catch (const char* text) {
      report_crash(kUnknownLocation, text);
    } catch (...) {
      report_crash(kUnknownLocation, kUnreadableReason);
    }
  } else {
    report_crash(kUnknownLocation, kUnreadableReason);
  }
  // The report is written; the abort must not write a second one over it.
  ::signal(SIGABRT, SIG_DFL);
  std::abort();
}

// --- The fatal-signal path: async-signal-safe calls only, no allocation. ---

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Creates every folder along the NUL-terminated `path`, ignoring failures.
void make_folders(char* path, std::size_t length) {
  for (std::size_t i = 1; i < length; ++i) {
    if (path[i] != '/') continue;
    path[i] = '\0';
    ::mkdir(path, 0755);
    path[i] = '/';
  }
  ::mkdir(path, 0755);
}

// Appends the decimal digits of `value` at `out`; answers the count.
std::size_t put_decimal(char* out, std::uint64_t value) {
  char digits[20];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

std::size_t put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return text.size();
}

std::string_view signal_reason(int number) {
  for (const auto& fatal : kFatalSignals) {
    if (fatal.number == number) return fatal.reason;
  }
  return kUnreadableReason;
}

constexpr std::size_t kCrashNameRoom = 32;  // "/crash-" + 20 digits + ".log" + NUL

bool path_exists(const SignalPath& path) {
  struct stat status {};
  return path.length > 0 && ::lstat(path.text, &status) == 0;
}

const SignalPath& signal_log_dir() {
  const auto& target = signal_target;
  return path_exists(target.legacy) && !path_exists(target.current) ? target.legacy : target.current;
}

void write_signal_crash_report(int number) {
  const SignalPath& log_dir = signal_log_dir();
  if (log_dir.length == 0) return;
  char path[PATH_MAX + kCrashNameRoom];
  std::memcpy(path, log_dir.text, log_dir.length + 1);
  make_folders(path, log_dir.length);

  std::size_t length = log_dir.length;
  length += put_text(path + length, "/crash-");
  length += put_decimal(path + length, support::unix_seconds(signal_target.now()));
  length += put_text(path + length, ".log");
  path[length] = '\0';

  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, kHeading);
  write_all(fd, kUnknownLocation);
  write_all(fd, kReasonLabel);
  write_all(fd, signal_reason(number));
  write_all(fd, kBacktraceLabel);
  void* frames[kMaxFrames];
  // Each frame on its own line, the last one ending the file as a report's final "\n" does.
  ::backtrace_symbols_fd(frames, ::backtrace(frames, kMaxFrames), fd);
  ::close(fd);
}

// Ends the process with the status `number` would have given. The default action is put back
// here rather than left to SA_RESETHAND: the web engine's JavaScript runtime installs its own
// handler over ours and calls ours from it, so the reset on entry would apply to its action, not
// ours, and the raised signal would enter the chain again for good.
[[noreturn]] void die_by_signal(int number) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(number, &fallback, nullptr);
  sigset_t pending;
  ::sigemptyset(&pending);
  ::sigaddset(&pending, number);
  ::sigprocmask(SIG_UNBLOCK, &pending, nullptr);
  ::raise(number);
  ::_exit(128 + number);
}

void on_fatal_signal(int number) {
  // A second fatal signal (on another thread, or through another handler's chain) finds the
  // report written and only ends the process.
  if (!signal_report_started.exchange(true)) {
    // The log file first gets what the logger still buffered, so it ends where the crash began.
    write_pending_records_for_crash();
    write_signal_crash_report(number);
  }
  die_by_signal(number);
}

void prepare_signal_path(SignalPath& path, const std::filesystem::path& folder) {
  const std::string& dir = folder.native();
  // A folder too long for the buffer (or none at all) leaves signals without a crash file.
  const bool fits = !dir.empty() && dir.size() < sizeof(path.text);
  path.length = fits ? dir.size() : 0;
  if (fits) std::memcpy(path.text, dir.c_str(), dir.size() + 1);
}

void prepare_signal_target(const PanicHookOptions& options) {
  if (options.log_dir.empty()) {
    const auto place = support::log_folder_place(home_folder());
    prepare_signal_path(signal_target.current, place.current);
    prepare_signal_path(signal_target.legacy, place.legacy);
  } else {
    prepare_signal_path(signal_target.current, options.log_dir);
    prepare_signal_path(signal_target.legacy, {});
  }
  signal_target.now = options.now;
}

void install_signal_handlers() {
  // Loads the unwinder now: its first use allocates, which the handler must not.
  void* probe[1];
  ::backtrace(probe, 1);

  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof(alternate_stack);
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  for (const auto& fatal : kFatalSignals) ::sigaction(fatal.number, &action, nullptr);
}

}  // namespace

std::string crash_report(std::string_view location, std::string_view reason, std::string_view backtrace) {
  return fmt::format("{}{}{}{}{}{}", kHeading, location, kReasonLabel, reason, kBacktraceLabel, backtrace);
}

void setup_panic_hook(const PanicHookOptions& options) {
  {
    auto& state = hook_state();
    std::lock_guard lock(state.mutex);
    state.options = options;
    state.installed = true;
  }
  prepare_signal_target(options);
  std::set_terminate(on_terminate);
  install_signal_handlers();
}

void panic(std::string message, std::source_location location) {
  if (hook_installed()) {
    report_crash(fmt::format("{}:{}:{}", location.file_name(), location.line(), location.column()), message);
  }
  throw Panic(std::move(message), location);
}

}  // namespace tessellar::logs
