/*
 * Checks that a request to the bridge gets a single answer. deliver_request hands the request to a
 * handler and refuses it itself when the handler declines or is empty, and the Responder inside
 * the request lets the first answer through and drops later ones.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

namespace tessellar::shell {
namespace {

struct Delivered {
  int count = 0;
  bool ok = false;
  std::string payload;
};

// The callback keeps a reference, so the Delivered must outlive the responder and its copies.
Responder recording(Delivered& into) {
  return Responder([&into](bool ok, std::string payload) {
    ++into.count;
    into.ok = ok;
    into.payload = std::move(payload);
  });
}

TEST(Responder, OnlyTheFirstAnswerReachesThePage) {
  Delivered delivered;
  Responder responder = recording(delivered);
  // Copies share the answered state: once the original has resolved, the reject on the copy goes
  // nowhere, and the copy reports itself answered.
  Responder copy = responder;
  responder.resolve("1");
  copy.reject("2");
  EXPECT_EQ(delivered.count, 1);
  EXPECT_TRUE(delivered.ok);
  EXPECT_EQ(delivered.payload, "1");
  EXPECT_TRUE(copy.answered());
}

TEST(Responder, TextRefusalsTravelAsJsonStrings) {
  Delivered delivered;
  recording(delivered).reject_text("say \"hi\"\n");
  EXPECT_FALSE(delivered.ok);
  EXPECT_EQ(delivered.payload, R"("say \"hi\"\n")");
}

TEST(DeliverRequest, ADeclinedOrMissingHandlerGetsTheNotFoundRefusal) {
  const RequestHandler declining = [](InvokeRequest&) { return false; };
  for (const RequestHandler& handler : {declining, RequestHandler()}) {
    Delivered delivered;
    deliver_request(handler, InvokeRequest{"nope", JsonArgs{"{}"}, recording(delivered)});
    EXPECT_EQ(delivered.count, 1);
    EXPECT_EQ(delivered.payload, R"("Command nope not found")");
  }
}

}  // namespace
}  // namespace tessellar::shell
