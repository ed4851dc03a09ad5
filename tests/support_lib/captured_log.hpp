#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logs/logger.hpp"

namespace tessellar::testing {

// Installs a process-wide logger that keeps every record (level, target, message) for the
// lifetime of the object, and removes it again on destruction.
class CapturedLog {
 public:
  struct Record {
    logs::Level level;
    std::string target;
    std::string message;
  };

  CapturedLog();
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<Record> records() const;
  // The messages of one target, in order.
  std::vector<std::string> messages(std::string_view target) const;
  bool contains(logs::Level level, std::string_view target, std::string_view message) const;
  // How many records have exactly this level, target and message.
  int count(logs::Level level, std::string_view target, std::string_view message) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace tessellar::testing
