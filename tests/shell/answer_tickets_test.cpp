/*
 * Covers how a long answer travels apart from its message. needs_ticket decides by length, keep
 * stores the text and returns a ticket, answer_path and ticket_of_path turn a ticket into a path
 * and back, and take hands the text over and forgets it. Clearing the store makes the tickets
 * already given out worthless.
 */
#include "shell/answer_tickets.hpp"

#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace tessellar::shell {
namespace {

TEST(AnswerTickets, EachTicketServesItsAnswerOnceAndNoOtherTicketServesAnything) {
  AnswerTickets tickets;
  const std::string first = tickets.keep(R"({"a":1})");
  const std::string second = tickets.keep("[2]");
  EXPECT_NE(first, second);
  for (const auto& ticket : {first, second}) {
    EXPECT_EQ(ticket.size(), 32u);
    EXPECT_EQ(ticket.find_first_not_of("0123456789abcdef"), std::string::npos) << ticket;
  }
  EXPECT_EQ(tickets.take(first), R"({"a":1})");
  EXPECT_EQ(tickets.take(first), std::nullopt);
  // Two of these are near misses of the second ticket, one character short and one too long, tried
  // while its answer is still held. The take after the loop shows that a failed lookup uses
  // nothing up.
  for (const std::string& unknown : {std::string(32, '0'), std::string(), second.substr(1), second + "0"}) {
    EXPECT_EQ(tickets.take(unknown), std::nullopt) << unknown;
  }
  EXPECT_EQ(tickets.take(second), "[2]");
  EXPECT_EQ(tickets.size(), 0u);
}

TEST(AnswerTickets, ClearingDropsEveryAnswerThePageDidNotFetch) {
  AnswerTickets tickets;
  const std::string kept = tickets.keep("1");
  tickets.keep("2");
  tickets.clear();
  EXPECT_EQ(tickets.size(), 0u);
  EXPECT_EQ(tickets.take(kept), std::nullopt);
}

TEST(AnswerTickets, OnlyAnswersLongerThanTheThresholdTravelUnderATicket) {
  EXPECT_FALSE(needs_ticket(""));
  EXPECT_FALSE(needs_ticket(std::string(kTicketedAnswerBytes, ' ')));
  EXPECT_TRUE(needs_ticket(std::string(kTicketedAnswerBytes + 1, ' ')));
}

TEST(AnswerTickets, OnlyAPathInTheAnswerFolderNamesATicket) {
  EXPECT_EQ(answer_path("0a1b"), "/answer/0a1b");
  EXPECT_EQ(ticket_of_path(answer_path("0a1b")), "0a1b");
  // An empty ticket still comes back as a ticket here, not as nullopt; take is what refuses it, as
  // the unknown tickets above show.
  EXPECT_EQ(ticket_of_path("/answer/"), "");
  for (const char* path : {"/", "/index.html", "/answer", "/answers/0a1b", "answer/0a1b", "/assets/answer/0a1b"}) {
    EXPECT_EQ(ticket_of_path(path), std::nullopt) << path;
  }
}

}  // namespace
}  // namespace tessellar::shell
