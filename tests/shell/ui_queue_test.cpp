#include "shell/ui_queue.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessellar::shell {
namespace {

std::vector<std::string> names(const std::vector<UiQueue::Event>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event.name);
  return out;
}

TEST(UiQueue, EachTurnServesEveryJobThenASliceOfEventsInOrder) {
  UiQueue queue(2);
  std::vector<std::string> ran;
  EXPECT_TRUE(queue.push_event({"e1", "1", std::nullopt}));  // the first push asks for a turn
  EXPECT_FALSE(queue.push_event({"e2", "2", std::nullopt}));
  EXPECT_FALSE(queue.push_event({"e3", "3", std::nullopt}));
  EXPECT_FALSE(queue.push_job([&] { ran.push_back("answer 1"); }));
  EXPECT_FALSE(queue.push_job([&] { ran.push_back("answer 2"); }));

  auto first = queue.take_turn();
  for (auto& job : first.jobs) job();
  EXPECT_EQ(ran, (std::vector<std::string>{"answer 1", "answer 2"}));
  EXPECT_EQ(names(first.events), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_TRUE(first.more);

  // An answer that arrives behind the backlog still goes before the rest of it.
  EXPECT_FALSE(queue.push_job([&] { ran.push_back("answer 3"); }));
  EXPECT_FALSE(queue.push_event({"e4", "4", "main"}));
  auto second = queue.take_turn();
  ASSERT_EQ(second.jobs.size(), 1u);
  EXPECT_EQ(names(second.events), (std::vector<std::string>{"e3", "e4"}));
  EXPECT_EQ(second.events[1].target, "main");
  EXPECT_FALSE(second.more);

  // Drained: the next push asks for a turn again.
  EXPECT_TRUE(queue.push_job([] {}));
  auto third = queue.take_turn();
  EXPECT_EQ(third.jobs.size(), 1u);
  EXPECT_TRUE(third.events.empty());
  EXPECT_FALSE(third.more);
}

}  // namespace
}  // namespace tessellar::shell
