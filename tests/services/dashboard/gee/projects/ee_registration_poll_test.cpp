/*
 * Pins how a registry lets one side stop a poll that another side runs. track stores an entry
 * under the project id and hands the poll a ticket with a flag; cancel raises the flag of the
 * newest entry and answers whether there was one; untrack removes the entry when the poll ends.
 */
#include "services/dashboard/gee/projects/ee_registration_poll.hpp"

#include <gtest/gtest.h>

namespace tessellar::gee {
namespace {

TEST(EeRegistrationPollRegistry, CancelWithoutPollAnswersFalse) {
  EeRegistrationPollRegistry registry;
  EXPECT_FALSE(registry.cancel("my-project-1"));
  // Asked twice to show that a vain cancel leaves no entry behind.
  EXPECT_FALSE(registry.cancel("my-project-1"));
}

TEST(EeRegistrationPollRegistry, CancelRaisesFlagAndKeepsEntryUntilThePollEnds) {
  EeRegistrationPollRegistry registry;
  auto ticket = registry.track("my-project-1");
  EXPECT_FALSE(ticket.cancel_flag->load());

  EXPECT_TRUE(registry.cancel("my-project-1"));
  EXPECT_TRUE(ticket.cancel_flag->load());
  EXPECT_TRUE(registry.cancel("my-project-1"));

  registry.untrack("my-project-1", ticket);
  EXPECT_FALSE(registry.cancel("my-project-1"));
  EXPECT_TRUE(ticket.cancel_flag->load()) << "a raised flag never goes back";
}

TEST(EeRegistrationPollRegistry, CopiesShareTheMap) {
  EeRegistrationPollRegistry registry;
  const EeRegistrationPollRegistry copy = registry;
  auto ticket = registry.track("my-project-1");
  EXPECT_TRUE(copy.cancel("my-project-1"));
  EXPECT_TRUE(ticket.cancel_flag->load());
}

TEST(EeRegistrationPollRegistry, SecondTrackReplacesFirstAndFirstPollEndingKeepsTheSecond) {
  EeRegistrationPollRegistry registry;
  auto first = registry.track("my-project-1");
  auto second = registry.track("my-project-1");

  EXPECT_TRUE(registry.cancel("my-project-1"));
  EXPECT_FALSE(first.cancel_flag->load()) << "the replaced poll runs on by itself";
  EXPECT_TRUE(second.cancel_flag->load());

  registry.untrack("my-project-1", first);
  // The answer tells whether an entry exists, not whether the flag was newly raised, so it can
  // prove here that the second poll's entry survived.
  EXPECT_TRUE(registry.cancel("my-project-1")) << "the older poll must not remove the newer entry";

  registry.untrack("my-project-1", second);
  EXPECT_FALSE(registry.cancel("my-project-1"));
}

TEST(EeRegistrationPollRegistry, KeysAreExactTexts) {
  EeRegistrationPollRegistry registry;
  // The ticket is dropped at once, yet the entry stays until untrack is called.
  registry.track("my-project-1");
  for (const char* other : {"My-Project-1", " my-project-1", "my-project-1 "}) {
    EXPECT_FALSE(registry.cancel(other)) << other;
  }
  EXPECT_TRUE(registry.cancel("my-project-1"));
}

}  // namespace
}  // namespace tessellar::gee
