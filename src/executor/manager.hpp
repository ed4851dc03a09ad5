#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "executor/cancel_channel.hpp"

namespace tessellar::executor {

// Running background tasks by id (compared byte for byte), each with the sending half of its
// cancel channel. Copies of the handle share one table.
class TaskRegistry {
 public:
  TaskRegistry();

  // Refuses an id that is still registered with TaskAlreadyRunning; the offered sender is then
  // dropped after the table is unlocked.
  error::Result<void> register_task(std::string task_id, CancelSender sender) const;

  // Removes the entry only when it is the registration of that generation (the sender's
  // generation), so a task that ends never drops, and so cancels, a newer task of the same id.
  void unregister(std::string_view task_id, std::uint64_t generation) const;

  // Removes the entry and fires its signal; TaskNotFound for an id that is not registered.
  error::Result<void> cancel_task(std::string_view task_id) const;

  // How many tasks are registered now.
  std::size_t running_count() const;

  // Removes every entry and fires its signal (quitting); answers how many there were.
  std::size_t cancel_all() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Unregisters its task's registration when dropped while armed (work abandoned part-way).
class TaskGuard {
 public:
  TaskGuard(TaskRegistry registry, std::string task_id, std::uint64_t generation)
      : registry_(std::move(registry)), task_id_(std::move(task_id)), generation_(generation) {}
  TaskGuard(const TaskGuard&) = delete;
  TaskGuard& operator=(const TaskGuard&) = delete;
  ~TaskGuard() {
    if (armed_) registry_.unregister(task_id_, generation_);
  }

  void disarm() { armed_ = false; }

 private:
  TaskRegistry registry_;
  std::string task_id_;
  std::uint64_t generation_;
  bool armed_ = true;
};

}  // namespace tessellar::executor
