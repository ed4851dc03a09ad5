#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace tessellar::support {

// The ground floor reports through this seam, never through the logger itself: the logger
// installs its functions here when the program loads (logs/logger.cpp). Without a sink, records
// are dropped and a panic aborts.
enum class SinkLevel { Warn, Error };

struct LogSink {
  void (*write)(SinkLevel level, std::string_view target, std::string_view message) = nullptr;
  // Reports a fatal programming error and throws; never returns.
  void (*panic)(std::string message, std::source_location location) = nullptr;
};

void install_log_sink(const LogSink& sink);

// One record of one line, as the logger writes a message from outside.
void sink_write(SinkLevel level, std::string_view target, std::string_view message);

[[noreturn]] void sink_panic(std::string message, std::source_location location = std::source_location::current());

}  // namespace tessellar::support
