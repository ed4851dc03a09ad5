#pragma once

#include <filesystem>
#include <functional>
#include <iostream>
#include <ostream>
#include <string_view>
#include <vector>

#include "logs/log_files.hpp"
#include "logs/logger.hpp"

namespace tessellar::logs {

// Receives every formatted record with its level; the desktop shell forwards it to the windows
// as the event "log://log" without making the logging call wait for the delivery.
using WebViewEmitter = std::function<void(Level level, std::string_view formatted)>;

// What the set-up touches; the defaults are the production ones.
struct LoggerEnvironment {
  std::filesystem::path log_dir = app_log_dir();
  Clock now = system_now;
  std::ostream* console = &std::cout;
  // Progress of the set-up itself: no logger exists yet while it runs.
  std::ostream* diagnostics = &std::cerr;
};

// The configured logger, ready to become the process-wide one through `install`.
struct LoggingPlugin {
  std::vector<Sink> sinks;
  Level max_level = Level::Info;
};

// Prepares the log folder (creation, rotation of an oversized log, pruning of rotated logs),
// opens the current log and builds the standard output, web-view and file sinks, in this order.
// Standard output and the file are written through a RecordBuffer. Never fails: without a log file
// the other sinks remain.
LoggingPlugin init_logger(WebViewEmitter web_view, const LoggerEnvironment& environment = {});

// Makes the plug-in the process-wide logger.
void install(const LoggingPlugin& plugin);

}  // namespace tessellar::logs
