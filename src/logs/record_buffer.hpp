#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "logs/logger.hpp"

namespace tessellar::logs {

// Writes each formatted record out before `add` returns, with whatever waited before it. Records
// of a thread inside a RecordBatch wait instead, up to the capacity, and go out when the batch
// ends (`flush`) or with the next warning, error or record of another thread. A buffer that
// writes to a file also registers itself for `write_pending_records_for_crash`.
class RecordBuffer {
 public:
  using WriteOut = std::function<void(std::string_view bytes)>;

  static constexpr std::size_t kCapacity = 64 * 1024;

  // `crash_fd` is the descriptor that `write_out` writes to, or -1 when it is not a file that a
  // fatal-signal handler may write to.
  RecordBuffer(WriteOut write_out, int crash_fd);
  ~RecordBuffer();
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  // The record and a line feed.
  void add(Level level, std::string_view formatted);
  void flush();

  // Async-signal-safe: writes the pending bytes to the crash descriptor, taking no lock.
  void write_for_crash() const noexcept;

 private:
  void write_pending();

  WriteOut write_out_;
  int crash_fd_;
  std::mutex mutex_;
  std::unique_ptr<char[]> data_;
  std::atomic<std::size_t> used_{0};
};

// The sink over a buffer.
Sink buffered_sink(std::shared_ptr<RecordBuffer> buffer);

// Writes the records still waiting in the newest file buffer straight to its file, so a fatal
// signal loses nothing that was logged. Async-signal-safe; called before the crash report.
void write_pending_records_for_crash() noexcept;

}  // namespace tessellar::logs
