/*
 * Collects log records for tests by taking each formatted line apart again. The constructor
 * installs a sink at Trace level that parses a line and appends the record under the mutex; the
 * query methods all work on the copy that records() takes under the same mutex.
 */
#include "support_lib/captured_log.hpp"

namespace tessellar::testing {
namespace {

// Recovers target and message from a formatted line "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message".
CapturedLog::Record parse_line(logs::Level level, std::string_view line) {
  // The timestamp part has a fixed width, so the target starts at offset 23: 12 for the date, 10
  // for the time and 1 for the bracket.
  constexpr std::size_t kTargetBegin = std::string_view("[YYYY-MM-DD][HH:MM:SS][").size();
  const std::string level_tail = "][" + std::string(logs::level_name(level)) + "] ";
  // The first match ends the target, so a message that contains the same bracketed level stays
  // whole.
  const std::size_t target_end = line.find(level_tail, kTargetBegin);
  return {level, std::string(line.substr(kTargetBegin, target_end - kTargetBegin)),
          std::string(line.substr(target_end + level_tail.size()))};
}

}  // namespace

CapturedLog::CapturedLog() {
  logs::install_logger({logs::Sink{[this](logs::Level level, std::string_view line) {
                                     std::string_view trimmed = line;
                                     while (!trimmed.empty() && trimmed.back() == '\n') trimmed.remove_suffix(1);
                                     std::lock_guard lock(mutex_);
                                     records_.push_back(parse_line(level, trimmed));
                                   },
                                   {}}},
                       logs::Level::Trace);
}

// The sink holds `this`, so the logger is removed here, before the mutex and the records are
// destroyed.
CapturedLog::~CapturedLog() { logs::uninstall_logger(); }

std::vector<CapturedLog::Record> CapturedLog::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CapturedLog::messages(std::string_view target) const {
  std::vector<std::string> out;
  // The loop runs over a copy with the lock released, so other threads can go on logging
  // meanwhile.
  for (const auto& record : records()) {
    if (record.target == target) out.push_back(record.message);
  }
  return out;
}

bool CapturedLog::contains(logs::Level level, std::string_view target, std::string_view message) const {
  return count(level, target, message) > 0;
}

int CapturedLog::count(logs::Level level, std::string_view target, std::string_view message) const {
  int n = 0;
  for (const auto& record : records()) {
    n += record.level == level && record.target == target && record.message == message ? 1 : 0;
  }
  return n;
}

}  // namespace tessellar::testing
