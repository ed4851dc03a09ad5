/*
 * Exercises start_background_task against a TaskRegistry while replacing the thread spawner, so
 * nothing here depends on timing. One spawner throws, as thread creation does when the system has
 * no resources left; the other stores the callable, and the test later runs it on its own thread.
 * The registry is the shared state: a start claims the task id, and a failed spawn or a finished
 * body gives it back.
 */
#include "executor/task_start.hpp"

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessellar::executor {
namespace {

// Holds the tasks' threads back, so a test decides when a body runs.
class HeldThreads {
 public:
  // The returned spawner captures this, so the object must outlive any use of it.
  ThreadSpawner spawner() {
    return [this](std::function<void()> run) { held_.push_back(std::move(run)); };
  }
  std::size_t count() const { return held_.size(); }
  // Runs the body inline on the calling thread and leaves it in the list, so the indexes of the
  // other bodies do not shift. An index past the end makes at() throw.
  void run(std::size_t index) { held_.at(index)(); }

 private:
  std::vector<std::function<void()>> held_;
};

TEST(StartBackgroundTask, AThreadThatCannotStartReleasesTheRegistrationAndAnswersTheError) {
  TaskRegistry registry;
  bool ran = false;
  const ThreadSpawner refuse = [](std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); };
  auto started = start_background_task(
      registry, "t", {}, [&](StartedTask) { ran = true; }, refuse);

  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind, error::ErrorKind::Io);
  EXPECT_EQ(started.error().detail, std::error_code(EAGAIN, std::generic_category()).message());
  EXPECT_FALSE(ran);
  // Cancelling serves as a probe: TaskNotFound shows that the failed start left no registration
  // behind under the id.
  EXPECT_EQ(registry.cancel_task("t").error().kind, error::ErrorKind::TaskNotFound);
}

TEST(StartBackgroundTask, ASecondStartOfARunningIdIsRefusedUntilTheFirstBodyReturns) {
  TaskRegistry registry;
  HeldThreads threads;
  std::vector<std::string> ran;
  const auto body = [&ran](std::string name) {
    return [&ran, name](StartedTask task) { ran.push_back(name + " " + task.task_id); };
  };

  auto first = start_background_task(registry, "same", {}, body("first"), threads.spawner());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->task_id, "same");
  auto second = start_background_task(registry, "same", {}, body("second"), threads.spawner());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(error::display_text(second.error()), "任务已在运行中，请勿重复提交: same");
  // A single held thread means the refused start never reached the spawner.
  ASSERT_EQ(threads.count(), 1u);

  threads.run(0);
  EXPECT_EQ(ran, std::vector<std::string>{"first same"});
  EXPECT_TRUE(start_background_task(registry, "same", {}, body("third"), threads.spawner()).has_value());
}

TEST(StartBackgroundTask, TheBodyReceivesTheRegisteredChannelAndTheEmitter) {
  TaskRegistry registry;
  HeldThreads threads;
  std::vector<std::string> emitted;
  const EventEmitter emit = [&emitted](std::string_view event, const support::Json&) { emitted.emplace_back(event); };
  bool cancelled = false;
  ASSERT_TRUE(start_background_task(
                  registry, "t", emit,
                  [&cancelled](StartedTask task) {
                    cancelled = task.cancel.cancelled();
                    task.emit("seen", {});
                  },
                  threads.spawner())
                  .has_value());

  // Cancelling before the body runs shows that the id is registered once the start returns, and
  // that the body sees a cancellation that came before it began.
  ASSERT_TRUE(registry.cancel_task("t").has_value());
  threads.run(0);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(emitted, std::vector<std::string>{"seen"});
}

}  // namespace
}  // namespace tessellar::executor
