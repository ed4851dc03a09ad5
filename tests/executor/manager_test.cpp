#include "executor/manager.hpp"

#include <gtest/gtest.h>

#include "support_lib/captured_log.hpp"

namespace tessellar::executor {
namespace {

CancelChannel channel() { return std::move(make_cancel_channel().value()); }

TEST(TaskRegistry, SecondRegistrationOfARunningIdIsRefusedAndTheFirstStaysCancellable) {
  TaskRegistry registry;
  auto first = channel();
  auto second = channel();
  ASSERT_TRUE(registry.register_task("task", std::move(first.sender)).has_value());
  auto refused = registry.register_task("task", std::move(second.sender));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(error::display_text(refused.error()), "任务已在运行中，请勿重复提交: task");
  EXPECT_FALSE(first.receiver.cancelled());
  EXPECT_TRUE(registry.register_task(" task", channel().sender).has_value());  // ids are not trimmed
  ASSERT_TRUE(registry.cancel_task("task").has_value());
  EXPECT_TRUE(first.receiver.cancelled());
}

TEST(TaskRegistry, CancelFreesTheIdAndLogs) {
  testing::CapturedLog logs;
  TaskRegistry registry;
  auto task = channel();
  ASSERT_TRUE(registry.register_task("t", std::move(task.sender)).has_value());
  ASSERT_TRUE(registry.cancel_task("t").has_value());
  EXPECT_TRUE(logs.contains(logs::Level::Info, "executor", "已向任务 [t] 发送终止信号"));
  auto again = registry.cancel_task("t");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(error::display_text(again.error()), "未找到活跃任务: t");
  EXPECT_TRUE(registry.register_task("t", channel().sender).has_value());
}

TEST(TaskRegistry, UnregisterRemovesOnlyItsOwnGeneration) {
  TaskRegistry registry;
  auto old_task = channel();
  const auto old_generation = old_task.receiver.generation();
  ASSERT_TRUE(registry.register_task("t", std::move(old_task.sender)).has_value());
  ASSERT_TRUE(registry.cancel_task("t").has_value());
  auto newer = channel();
  ASSERT_TRUE(registry.register_task("t", std::move(newer.sender)).has_value());

  registry.unregister("t", old_generation);
  registry.unregister("never", old_generation);
  EXPECT_FALSE(newer.receiver.cancelled());
  registry.unregister("t", newer.receiver.generation());
  EXPECT_TRUE(newer.receiver.cancelled());  // a dropped sender cancels
  EXPECT_FALSE(registry.cancel_task("t").has_value());
}

TEST(TaskGuard, ArmedGuardFreesTheIdAndADisarmedOneDoesNot) {
  TaskRegistry registry;
  auto task = channel();
  const auto generation = task.receiver.generation();
  ASSERT_TRUE(registry.register_task("t", std::move(task.sender)).has_value());
  {
    TaskGuard disarmed(registry, "t", generation);
    disarmed.disarm();
  }
  EXPECT_FALSE(task.receiver.cancelled());
  { TaskGuard armed(registry, "t", generation); }
  EXPECT_TRUE(task.receiver.cancelled());
  EXPECT_TRUE(registry.register_task("t", channel().sender).has_value());
}

}  // namespace
}  // namespace tessellar::executor
