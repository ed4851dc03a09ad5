#include "lib/log_forwarding.hpp"

#include <atomic>

#include "support/json_text.hpp"
#include "support/text.hpp"

namespace tessellar::lib {
namespace {

// The longest record text a page's console gets; the log file keeps the whole record.
constexpr std::size_t kForwardedRecordLimit = 4096;

std::string record_payload(logs::Level level, std::string_view formatted) {
  const std::string_view shown = support::utf8_prefix(formatted, kForwardedRecordLimit);
  // Written directly into the one text the event carries: one record per line of a task's
  // output makes this a hot path.
  std::string payload;
  payload.reserve(shown.size() + 40);
  payload.append(R"({"message":)");
  support::append_json_quoted(payload, shown.size() < formatted.size() ? std::string(shown) + " […]" : shown);
  payload.append(R"(,"level":)").append(std::to_string(static_cast<int>(level))).append("}");
  return payload;
}

// Counts one record on its way for as long as it lives.
class InFlight {
 public:
  explicit InFlight(std::atomic<int>& count) : count_(count) { count_.fetch_add(1); }
  ~InFlight() {
    if (count_.fetch_sub(1) == 1) count_.notify_all();
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  std::atomic<int>& count_;
};

}  // namespace

struct LogForwarding::State {
  // Published by `attach`, withdrawn by `detach`; `attached` changes only while nothing reads it.
  std::atomic<const Send*> send{nullptr};
  // Records past the check of `send` and not yet done with it.
  std::atomic<int> in_flight{0};
  Send attached;
};

LogForwarding::LogForwarding() : state_(std::make_shared<State>()) {}

logs::WebViewEmitter LogForwarding::emitter() const {
  return [state = state_](logs::Level level, std::string_view formatted) {
    // A shell that logs while emitting must not loop back here.
    thread_local bool forwarding = false;
    if (forwarding) return;
    // Counted before `send` is read: a `detach` that withdrew it after this read waits for us.
    const InFlight counted(state->in_flight);
    if (const Send* send = state->send.load()) {
      forwarding = true;
      try {
        (*send)(record_payload(level, formatted));
      } catch (...) {
        forwarding = false;
        throw;
      }
      forwarding = false;
    }
  };
}

void LogForwarding::attach(Send send) {
  state_->attached = std::move(send);
  state_->send.store(&state_->attached);
}

void LogForwarding::detach() {
  state_->send.store(nullptr);
  for (int in_flight = state_->in_flight.load(); in_flight != 0; in_flight = state_->in_flight.load()) {
    state_->in_flight.wait(in_flight);
  }
}

}  // namespace tessellar::lib
