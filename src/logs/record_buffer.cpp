/*
 * Gathers log lines in one fixed block and hands them to write_out_ in as few calls as the
 * batching rules allow. Adding and flushing hold the mutex, which write_pending relies on its
 * callers to have taken. The crash path takes no lock: it finds the buffer through a global atomic
 * pointer and reads only as many bytes as used_ announces.
 */
#include "logs/record_buffer.hpp"

#include <unistd.h>

#include <cstring>
#include <string>

namespace tessellar::logs {
namespace {

// The newest buffer with a crash descriptor; plain data the signal handler can read.
std::atomic<const RecordBuffer*> crash_buffer{nullptr};

void write_all(int fd, const char* bytes, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

RecordBuffer::RecordBuffer(WriteOut write_out, int crash_fd)
    : write_out_(std::move(write_out)), crash_fd_(crash_fd), data_(new char[kCapacity]) {
  if (crash_fd_ >= 0) crash_buffer.store(this);
}

RecordBuffer::~RecordBuffer() {
  // Clears the registration only if it still names this buffer; a newer one that replaced it stays
  // registered.
  const RecordBuffer* self = this;
  crash_buffer.compare_exchange_strong(self, nullptr);
}

void RecordBuffer::add(Level level, std::string_view formatted) {
  std::lock_guard lock(mutex_);
  const std::size_t size = formatted.size() + 1;
  // With 65,000 bytes waiting, a 600-byte record needs 601 more, which exceeds 65,536, so the
  // waiting bytes go out first and the order holds.
  if (used_.load(std::memory_order_relaxed) + size > kCapacity) write_pending();
  // A record too large even for the empty block is written directly, its line feed joined on so
  // that it goes out in one call.
  if (size > kCapacity) {
    std::string line;
    line.reserve(size);
    line.append(formatted).push_back('\n');
    write_out_(line);
  } else {
    const std::size_t used = used_.load(std::memory_order_relaxed);
    std::memcpy(data_.get() + used, formatted.data(), formatted.size());
    data_[used + formatted.size()] = '\n';
    // Stored after the bytes are in place, so a crash handler that sees the new count also sees
    // the whole record.
    used_.store(used + size, std::memory_order_release);
  }
  if (level >= Level::Warn || !records_batched()) write_pending();
}

void RecordBuffer::flush() {
  std::lock_guard lock(mutex_);
  write_pending();
}

void RecordBuffer::write_pending() {
  const std::size_t used = used_.load(std::memory_order_relaxed);
  if (used == 0) return;
  write_out_(std::string_view(data_.get(), used));
  // Reset only once the write has returned; if write_out_ throws, the bytes stay pending.
  used_.store(0, std::memory_order_release);
}

void RecordBuffer::write_for_crash() const noexcept {
  if (crash_fd_ >= 0) write_all(crash_fd_, data_.get(), used_.load(std::memory_order_acquire));
}

Sink buffered_sink(std::shared_ptr<RecordBuffer> buffer) {
  return Sink{[buffer](Level level, std::string_view formatted) { buffer->add(level, formatted); },
              [buffer] { buffer->flush(); }};
}

void write_pending_records_for_crash() noexcept {
  if (const RecordBuffer* buffer = crash_buffer.load()) buffer->write_for_crash();
}

}  // namespace tessellar::logs
