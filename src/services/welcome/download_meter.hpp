#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>

namespace tessellar::welcome {

// What a download has received so far, its speed over the last interval, and the whole seconds
// since its file last grew (0 while bytes arrive): a download that stalls says so.
struct DownloadBytes {
  std::uint64_t received = 0;
  std::uint64_t bytes_per_second = 0;
  std::uint64_t stalled_seconds = 0;
};

using DownloadCallback = std::function<void(const DownloadBytes&)>;

// While it lives, reports the size of the file a download writes once every interval, from a
// thread of its own; an empty callback reports nothing.
class DownloadMeter {
 public:
  DownloadMeter(std::filesystem::path file, std::chrono::milliseconds interval, DownloadCallback on_bytes);

 private:
  std::jthread sampler_;
};

}  // namespace tessellar::welcome
