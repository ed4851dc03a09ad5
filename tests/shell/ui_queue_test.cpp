#include "shell/ui_queue.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logs/logger.hpp"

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

UiQueue::Event piece(std::size_t bytes) { return {"log://log", std::string(bytes, 'x'), std::nullopt}; }

// A flood of pieces (as one endless output line makes) while the UI thread takes a turn only when
// the emitter has finished or waits: the bytes waiting never pass the backlog by more than one piece.
TEST(UiQueue, AFloodWaitsForRoomSoTheBytesWaitingStayBounded) {
  constexpr std::size_t kBacklog = 64 * 1024;
  constexpr std::size_t kPiece = 16 * 1024;
  constexpr int kPieces = 64;
  UiQueue queue(2, kBacklog);
  std::atomic<bool> done{false};
  std::thread emitter([&] {
    for (int i = 0; i < kPieces; ++i) queue.push_event_paced(piece(kPiece), std::chrono::minutes(1));
    done = true;
  });
  std::size_t most_waiting = 0;
  std::size_t taken = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (taken < kPieces && std::chrono::steady_clock::now() < limit) {
    if (!done && queue.waiting_emitters() == 0) {
      std::this_thread::yield();
      continue;
    }
    most_waiting = std::max(most_waiting, queue.waiting_bytes());
    taken += queue.take_turn().events.size();
  }
  emitter.join();
  EXPECT_EQ(taken, static_cast<std::size_t>(kPieces));
  EXPECT_LE(most_waiting, kBacklog + kPiece);
  EXPECT_EQ(queue.waiting_bytes(), 0u);
}

TEST(UiQueue, AWaitForRoomThatRunsOutStillQueuesTheEvent) {
  UiQueue queue(8, 10);
  queue.push_event(piece(20));
  queue.push_event_paced(piece(20), std::chrono::milliseconds(1));
  queue.push_event_paced(piece(20), std::chrono::milliseconds(1));
  EXPECT_EQ(queue.take_turn().events.size(), 3u);
}

// A task's output lines waiting in a batch are not held back from the log file by the page.
TEST(UiQueue, AWaitForRoomFirstWritesTheRecordsTheEmittersBatchHolds) {
  std::vector<std::string> written;
  logs::install_logger({logs::Sink{{}, [&written] { written.emplace_back("flushed"); }}});
  UiQueue queue(8, 10);
  queue.push_event(piece(20));
  {
    const logs::RecordBatch batch;
    queue.push_event_paced(piece(20), std::chrono::milliseconds(1));
    EXPECT_EQ(written, std::vector<std::string>{"flushed"});
  }
  written.clear();
  queue.push_event_paced(piece(20), std::chrono::milliseconds(1));
  EXPECT_TRUE(written.empty()) << "outside a batch nothing waits";
  logs::uninstall_logger();
}

// A consumer that takes nothing: a push after a wait that ran out waits again, so the bytes waiting
// grow by one event a wait and not at the emitter's pace.
TEST(UiQueue, EveryPushWaitsWhileTheConsumerStalls) {
  UiQueue queue(8, 10);
  queue.push_event(piece(20));
  queue.push_event_paced(piece(20), std::chrono::milliseconds(1));
  std::atomic<bool> pushed{false};
  std::thread emitter([&] {
    queue.push_event_paced(piece(20), std::chrono::minutes(1));
    pushed = true;
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (queue.waiting_emitters() == 0 && !pushed && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(pushed);
  EXPECT_EQ(queue.waiting_bytes(), 40u);
  // The consumer takes the events again: the waiting push goes on.
  EXPECT_EQ(queue.take_turn().events.size(), 2u);
  emitter.join();
  EXPECT_EQ(queue.waiting_bytes(), 20u);
}

TEST(UiQueue, HeldEventsWaitForTheReleaseWhileJobsGoOn) {
  UiQueue queue(8);
  EXPECT_TRUE(queue.push_event({"e1", "1", std::nullopt}));
  EXPECT_FALSE(queue.hold_events());                          // no job waits: no turn is due
  EXPECT_FALSE(queue.push_event({"e2", "2", std::nullopt}));  // held: asks for no turn
  EXPECT_TRUE(queue.push_job([] {}));
  const auto held = queue.take_turn();
  EXPECT_EQ(held.jobs.size(), 1u);
  EXPECT_TRUE(held.events.empty());
  EXPECT_FALSE(held.more);

  EXPECT_TRUE(queue.release_events());  // events wait: the caller schedules a turn
  EXPECT_EQ(names(queue.take_turn().events), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_FALSE(queue.release_events());  // nothing held
}

}  // namespace
}  // namespace tessellar::shell
