#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "logs/logger_setup.hpp"

namespace tessellar::lib {

// The steady clock as the kernel's last tick saw it (a few milliseconds behind at most): a
// fraction of the cost of the precise reading.
std::chrono::steady_clock::time_point coarse_steady_now();

// How many records reach the page consoles: as many as a console keeps of a flood, so a task's
// output does not travel twice only to be thrown away there. The log file keeps every record.
struct ForwardingPace {
  // At least 2: a count of held-back records takes a place of its own.
  std::size_t records_per_period = 200;
  std::chrono::milliseconds period{250};
  // Read for every record: the coarse clock, whose steps are far shorter than a period.
  std::function<std::chrono::steady_clock::time_point()> now = coarse_steady_now;
};

// Forwards log records to the page consoles through what is attached (the running shell's event
// emitter), at most `records_per_period` information records a period, warnings and errors
// always (they take places too); the first record forwarded after some were held back is
// preceded by a count of them. A record on its way keeps the attachment alive: `detach` waits
// for those records, so none reaches a shell that the run is already destroying. One attachment
// at a time.
class LogForwarding {
 public:
  using Send = std::function<void(std::string payload_json)>;

  explicit LogForwarding(ForwardingPace pace = {});

  // What the logger calls for each record, from any thread; it may outlive this object.
  logs::WebViewEmitter emitter() const;

  void attach(Send send);
  // Returns once no record is being forwarded any more; later records are dropped.
  void detach();

 private:
  class RecordBudget;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tessellar::lib
