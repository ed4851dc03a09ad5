#include "shell/ui_queue.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tessellar::shell {

bool UiQueue::schedule() { return !std::exchange(scheduled_, true); }

bool UiQueue::push_job(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  return schedule();
}

bool UiQueue::push_event(Event event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
  return schedule();
}

UiQueue::Turn UiQueue::take_turn() {
  Turn turn;
  std::lock_guard lock(mutex_);
  turn.jobs.swap(jobs_);
  const auto count = static_cast<std::ptrdiff_t>(std::min(events_.size(), events_per_turn_));
  turn.events.assign(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.begin() + count));
  events_.erase(events_.begin(), events_.begin() + count);
  turn.more = !events_.empty();
  if (!turn.more) scheduled_ = false;
  return turn;
}

}  // namespace tessellar::shell
