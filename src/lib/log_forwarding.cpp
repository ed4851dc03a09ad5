#include "lib/log_forwarding.hpp"

#include <time.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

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

std::string held_back_payload(std::size_t count) {
  return record_payload(logs::Level::Warn,
                        fmt::format("[log] {} records are not shown here; the log file has them", count));
}

}  // namespace

std::chrono::steady_clock::time_point coarse_steady_now() {
  timespec now{};
  // The same clock as the steady clock's, read at the last tick.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

// Counts the records of the current period and those held back since the last one forwarded.
class LogForwarding::RecordBudget {
 public:
  explicit RecordBudget(ForwardingPace pace) : pace_(std::move(pace)) {}

  struct Admission {
    // Records held back before this one, to be announced first; the announcement takes a place.
    std::size_t held_back = 0;
  };

  // Whether a record may go now; records it refuses are counted for the next admission. Warnings
  // and errors always go: the end of a flood is where a task says what went wrong.
  std::optional<Admission> admit(logs::Level level) {
    const bool always = level >= logs::Level::Warn;
    const auto now = pace_.now();
    // A full period refuses without the lock: a flood's records cost little past the share.
    if (!always && now.time_since_epoch().count() < full_until_.load(std::memory_order_relaxed)) {
      refused_.fetch_add(1, std::memory_order_relaxed);
      return std::nullopt;
    }
    const std::lock_guard lock(mutex_);
    if (!period_start_ || now - *period_start_ >= pace_.period) {
      period_start_ = now;
      used_ = 0;
    }
    held_back_ += refused_.exchange(0, std::memory_order_relaxed);
    const std::size_t places = held_back_ > 0 ? 2 : 1;
    if (!always && used_ + places > pace_.records_per_period) {
      ++held_back_;
      full_until_.store((*period_start_ + pace_.period).time_since_epoch().count(), std::memory_order_relaxed);
      return std::nullopt;
    }
    used_ += places;
    return Admission{std::exchange(held_back_, 0)};
  }

 private:
  const ForwardingPace pace_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> period_start_;
  std::size_t used_ = 0;
  std::size_t held_back_ = 0;
  // The end of the current period once it has no place left, and the records refused meanwhile.
  std::atomic<std::chrono::steady_clock::rep> full_until_{0};
  std::atomic<std::size_t> refused_{0};
};

struct LogForwarding::State {
  explicit State(ForwardingPace pace) : budget(std::move(pace)) {}

  // Published by `attach`, withdrawn by `detach`; `attached` changes only while nothing reads it.
  std::atomic<const Send*> send{nullptr};
  // Records past the check of `send` and not yet done with it.
  std::atomic<int> in_flight{0};
  Send attached;
  RecordBudget budget;
};

LogForwarding::LogForwarding(ForwardingPace pace) : state_(std::make_shared<State>(std::move(pace))) {}

logs::WebViewEmitter LogForwarding::emitter() const {
  return [state = state_](logs::Level level, std::string_view formatted) {
    // A shell that logs while emitting must not loop back here.
    thread_local bool forwarding = false;
    if (forwarding) return;
    // Nothing attached: nothing to count either.
    if (state->send.load() == nullptr) return;
    // Refused before the payload is made: a flood costs the page nothing past its share.
    const auto admitted = state->budget.admit(level);
    if (!admitted) return;
    // Counted before `send` is read again: a `detach` that withdrew it after this read waits for us.
    const InFlight counted(state->in_flight);
    if (const Send* send = state->send.load()) {
      forwarding = true;
      try {
        if (admitted->held_back > 0) (*send)(held_back_payload(admitted->held_back));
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
