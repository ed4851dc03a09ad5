/*
 * Keeps a process-wide pair of callbacks in atomics and forwards messages to them. Without an
 * installed write callback, messages are dropped.
 */
#include "support/log_sink.hpp"

#include <atomic>
#include <cstdlib>
#include <utility>

namespace tessellar::support {
namespace {

// Constant-initialised, so that a sink installed while the program loads is never overwritten.
constinit std::atomic<void (*)(SinkLevel, std::string_view, std::string_view)> installed_write{nullptr};
constinit std::atomic<void (*)(std::string, std::source_location)> installed_panic{nullptr};

}  // namespace

void install_log_sink(const LogSink& sink) {
  installed_write.store(sink.write);
  installed_panic.store(sink.panic);
}

void sink_write(SinkLevel level, std::string_view target, std::string_view message) {
  // Loaded once, so the pointer tested is the pointer called.
  if (const auto write = installed_write.load()) write(level, target, message);
}

void sink_panic(std::string message, std::source_location location) {
  if (const auto panic = installed_panic.load()) panic(std::move(message), location);
  // Reached when no panic callback is installed or when it returns, so the caller never resumes
  // normally.
  std::abort();
}

}  // namespace tessellar::support
