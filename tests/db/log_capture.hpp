#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logs/logger.hpp"

namespace tessellar::db::testing {

// Installs a logger that keeps every formatted line; removed again on destruction.
class LogCapture {
 public:
  LogCapture() {
    logs::install_logger({logs::Sink{[this](logs::Level, std::string_view line) {
                                       std::lock_guard lock(mutex_);
                                       lines_.emplace_back(line);
                                     },
                                     {}}});
  }
  ~LogCapture() { logs::uninstall_logger(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // How many kept lines end with `tail` (the part after the time stamp, target and level).
  int count_ending_with(std::string_view tail) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& line : lines_) n += std::string_view(line).ends_with(tail) ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tessellar::db::testing
