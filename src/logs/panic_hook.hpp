#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "logs/log_files.hpp"

namespace tessellar::logs {

// A fatal programming error, thrown by `panic` after the crash hook has reported it. Job
// boundaries turn it into their own error; on the UI thread during start-up the host ends the
// process.
class Panic : public std::exception {
 public:
  Panic(std::string message, std::source_location location) : message_(std::move(message)), location_(location) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::source_location& location() const noexcept { return location_; }

 private:
  std::string message_;
  std::source_location location_;
};

struct PanicHookOptions {
  // Where crash reports go. Empty: the log folder in use when the crash is reported, so that a
  // hook installed before the folders of an earlier version moved finds the folder they moved to.
  std::filesystem::path log_dir;
  // A plain function, because the fatal-signal path may call nothing that allocates or locks.
  std::chrono::system_clock::time_point (*now)() = system_now;
};

// The crash block: heading, "file:line:column" location, reason and backtrace.
std::string crash_report(std::string_view location, std::string_view reason, std::string_view backtrace);

// Routes panics, uncaught exceptions (std::terminate) and the fatal signals SIGSEGV, SIGABRT,
// SIGBUS, SIGFPE and SIGILL into the crash hook: it logs the crash block under target "panic"
// and writes it to "crash-{seconds}.log" in the log folder. Called first thing at start-up.
void setup_panic_hook(const PanicHookOptions& options = {});

// Reports a fatal programming error through the crash hook (once installed) and throws Panic.
[[noreturn]] void panic(std::string message, std::source_location location = std::source_location::current());

}  // namespace tessellar::logs
