/*
 * Polls a file's size from a background thread and reports bytes, speed and seconds without growth
 * to a callback until the thread is asked to stop.
 */
#include "services/welcome/download_meter.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

namespace tessellar::welcome {
namespace {

using Clock = std::chrono::steady_clock;

// A file that does not exist yet counts as 0 bytes, so sampling may begin before the download
// creates it.
std::uint64_t size_of(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  return ec ? 0 : size;
}

void sample(const std::stop_token& stop, const std::filesystem::path& file, std::chrono::milliseconds interval,
            const DownloadCallback& on_bytes) {
  std::mutex mutex;
  std::condition_variable_any tick;
  std::uint64_t last_size = 0;
  auto last_time = Clock::now();
  auto last_growth = last_time;
  for (;;) {
    {
      std::unique_lock lock(mutex);
      // The predicate is always false, so the wait lasts the full interval unless a stop wakes it
      // early; the second test tells those two apart.
      if (tick.wait_for(lock, stop, interval, [] { return false; }) || stop.stop_requested()) return;
    }
    const std::uint64_t size = size_of(file);
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - last_time).count();
    // A file that shrank gains 0, as the unsigned difference would wrap. Growing from 1000 to 1500
    // bytes in 0.5 s reports 1000 bytes per second.
    const std::uint64_t gained = size > last_size ? size - last_size : 0;
    if (gained > 0) last_growth = now;
    const auto stalled = std::chrono::duration_cast<std::chrono::seconds>(now - last_growth).count();
    on_bytes({size, seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(gained) / seconds) : 0,
              static_cast<std::uint64_t>(stalled)});
    last_size = size;
    last_time = now;
  }
}

}  // namespace

DownloadMeter::DownloadMeter(std::filesystem::path file, std::chrono::milliseconds interval,
                             DownloadCallback on_bytes) {
  // Without a callback no thread is started.
  if (!on_bytes) return;
  sampler_ = std::jthread([file = std::move(file), interval, on_bytes = std::move(on_bytes)](std::stop_token stop) {
    sample(stop, file, interval, on_bytes);
  });
}

}  // namespace tessellar::welcome
