#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessellar::shell {

// What other threads hand to a shell's UI thread: jobs (answers among them) and events for the
// pages. The UI thread drains it in turns: every job waiting first, then at most a slice of the
// events in the order they were emitted. Answers therefore never wait behind a flood of events,
// and a flood reaches the pages a slice per turn of the event loop, which stays free for input
// and drawing in between.
class UiQueue {
 public:
  struct Event {
    std::string name;
    std::string payload_json;
    // Only this window's page, when set; every page that listens otherwise.
    std::optional<std::string> target;
  };

  struct Turn {
    std::vector<std::function<void()>> jobs;
    std::vector<Event> events;
    // Work is left for another turn; the queue stays scheduled.
    bool more = false;
  };

  explicit UiQueue(std::size_t events_per_turn) : events_per_turn_(events_per_turn) {}

  // Any thread. Each answers true when the queue was idle: the caller then schedules a turn.
  bool push_job(std::function<void()> job);
  bool push_event(Event event);

  // UI thread. The work of one turn. Without `more` the queue is idle again, and the next push
  // answers true.
  Turn take_turn();

 private:
  bool schedule();

  const std::size_t events_per_turn_;
  std::mutex mutex_;
  std::vector<std::function<void()>> jobs_;
  std::deque<Event> events_;
  bool scheduled_ = false;
};

}  // namespace tessellar::shell
