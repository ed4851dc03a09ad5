#pragma once

#include <functional>
#include <memory>
#include <string>

#include "logs/logger_setup.hpp"

namespace tessellar::lib {

// Forwards each log record to the page consoles through what is attached (the running shell's
// event emitter). A record on its way keeps the attachment alive: `detach` waits for those
// records, so none reaches a shell that the run is already destroying. One attachment at a time.
class LogForwarding {
 public:
  using Send = std::function<void(std::string payload_json)>;

  LogForwarding();

  // What the logger calls for each record, from any thread; it may outlive this object.
  logs::WebViewEmitter emitter() const;

  void attach(Send send);
  // Returns once no record is being forwarded any more; later records are dropped.
  void detach();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tessellar::lib
