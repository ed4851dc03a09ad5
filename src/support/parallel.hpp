#pragma once

// Runs independent pieces of blocking work (one per index) on a few threads at once, for scans
// whose items share nothing. The calling thread takes part; the call returns when every index is
// done, and rethrows the first exception a piece threw (the others still run to their end).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tessellar::support {

// At most this many threads work on one call.
inline constexpr unsigned kMaxParallelScans = 8;

template <class Work>
void parallel_for_each_index(std::size_t count, Work&& work) {
  const unsigned hardware = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>({count, hardware, kMaxParallelScans});
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto drain = [&] {
    for (std::size_t index = next++; index < count; index = next++) {
      try {
        work(index);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::jthread> helpers;
  for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(drain);
  drain();
  helpers.clear();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tessellar::support
