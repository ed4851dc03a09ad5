/*
 * Hands work from pushing threads to the one thread that takes turns, with all state under mutex_.
 * A push answers true only when it switches scheduled_ on, so one turn is asked for at a time, and
 * take_turn switches it off once no events are left to take. event_bytes_ grows in enqueue and
 * shrinks in take_turn, which wakes the paced pushes sleeping on room_.
 */
#include "shell/ui_queue.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "logs/logger.hpp"

namespace tessellar::shell {

// Needs mutex_ held, like enqueue, since both touch shared state without locking.
bool UiQueue::schedule() { return !std::exchange(scheduled_, true); }

bool UiQueue::push_job(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  return schedule();
}

bool UiQueue::enqueue(Event event) {
  event_bytes_ += event.payload_json.size();
  events_.push_back(std::move(event));
  return !events_held_ && schedule();
}

bool UiQueue::push_event(Event event) {
  std::lock_guard lock(mutex_);
  return enqueue(std::move(event));
}

bool UiQueue::push_event_paced(Event event, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Tested before the new payload counts: with a backlog of 100 and 90 bytes waiting, a payload of
  // 50 enters at once and the next paced push waits at 140.
  if (event_bytes_ > backlog_bytes_) {
    // The log records this thread holds in a batch do not wait for the page with it.
    if (logs::records_batched()) {
      lock.unlock();
      logs::flush();
      lock.lock();
    }
    ++waiting_emitters_;
    room_.wait_for(lock, limit, [&] { return event_bytes_ <= backlog_bytes_; });
    --waiting_emitters_;
  }
  return enqueue(std::move(event));
}

UiQueue::Turn UiQueue::take_turn() {
  Turn turn;
  std::lock_guard lock(mutex_);
  turn.jobs.swap(jobs_);
  if (!events_held_) {
    const auto count = static_cast<std::ptrdiff_t>(std::min(events_.size(), events_per_turn_));
    turn.events.assign(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.begin() + count));
    events_.erase(events_.begin(), events_.begin() + count);
    for (const auto& event : turn.events) event_bytes_ -= event.payload_json.size();
    if (event_bytes_ <= backlog_bytes_) room_.notify_all();
  }
  turn.more = !events_held_ && !events_.empty();
  if (!turn.more) scheduled_ = false;
  return turn;
}

bool UiQueue::hold_events() {
  std::lock_guard lock(mutex_);
  events_held_ = true;
  // Held events need no turn, so only waiting jobs keep the queue scheduled.
  scheduled_ = !jobs_.empty();
  return scheduled_;
}

bool UiQueue::release_events() {
  std::lock_guard lock(mutex_);
  if (!std::exchange(events_held_, false) || events_.empty()) return false;
  return schedule();
}

std::size_t UiQueue::waiting_bytes() const {
  std::lock_guard lock(mutex_);
  return event_bytes_;
}

std::size_t UiQueue::waiting_emitters() const {
  std::lock_guard lock(mutex_);
  return waiting_emitters_;
}

}  // namespace tessellar::shell
