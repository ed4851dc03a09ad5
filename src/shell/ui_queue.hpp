#pragma once

#include <chrono>
#include <condition_variable>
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
// and drawing in between. The events waiting hold a bounded number of bytes as long as the pages
// take them: a flood's emitter waits for room (see push_event_paced).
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

  static constexpr std::size_t kDefaultBacklogBytes = 1024 * 1024;

  explicit UiQueue(std::size_t events_per_turn, std::size_t backlog_bytes = kDefaultBacklogBytes)
      : events_per_turn_(events_per_turn), backlog_bytes_(backlog_bytes) {}

  // Any thread. Each answers true when the queue was idle: the caller then schedules a turn.
  bool push_job(std::function<void()> job);
  bool push_event(Event event);
  // Any thread but the UI thread. push_event, after waiting while the payloads waiting hold more
  // than the backlog, until the UI thread has taken enough or `limit` has passed. Every push over
  // the backlog waits, also after a wait that ran out: pages that take nothing let the events
  // waiting grow by one a `limit`, not by the emitter's pace.
  bool push_event_paced(Event event, std::chrono::milliseconds limit);

  // UI thread. The work of one turn. Without `more` the queue is idle again, and the next push
  // answers true.
  Turn take_turn();

  // UI thread, at the end of a turn. While held (a page has a full batch waiting), turns take no
  // events and events pushed ask for no turn; the hold answers whether another turn is due for
  // the jobs waiting. The release answers true when events wait for a turn that the caller then
  // schedules.
  bool hold_events();
  bool release_events();

  // Bytes of the payloads of the events waiting, and the paced pushes waiting for room.
  std::size_t waiting_bytes() const;
  std::size_t waiting_emitters() const;

 private:
  bool schedule();
  bool enqueue(Event event);

  const std::size_t events_per_turn_;
  const std::size_t backlog_bytes_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::vector<std::function<void()>> jobs_;
  std::deque<Event> events_;
  std::size_t event_bytes_ = 0;
  std::size_t waiting_emitters_ = 0;
  bool scheduled_ = false;
  bool events_held_ = false;
};

}  // namespace tessellar::shell
