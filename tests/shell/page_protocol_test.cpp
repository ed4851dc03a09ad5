/*
 * Checks the text that passes between the page and the shell in both directions. Page messages are
 * read by read_page_message, and receive_page_message then serves, refuses or drops them by token
 * and id. Answers and events gather in a PageBatch until take turns them into one JSON array, with
 * big answers left behind under tickets for take_answer. The script put into the page and the
 * handover from a second launch are checked as well.
 */
#include "shell/page_protocol.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/json_text.hpp"

namespace tessellar::shell {
namespace {

TEST(PageProtocol, ReadsBridgeMessagesWithTheArgumentsLeftAsText) {
  // A repeated key inside the arguments is not the envelope's business: the text goes on as sent.
  const std::string args = R"({"title":"a","title":"b"})";
  auto message = read_page_message(encode_page_message("t1", 7, "show_system_notification", JsonArgs{args}));
  ASSERT_TRUE(message) << message.error().text;
  EXPECT_EQ(message->token, "t1");
  EXPECT_EQ(message->id, 7u);
  EXPECT_EQ(message->command, "show_system_notification");
  EXPECT_EQ(std::get<JsonArgs>(message->body).text, args);

  // Missing arguments are read as an empty object, so a handler always finds JSON text to parse.
  auto without_args = read_page_message(R"({"token":"t","id":1,"cmd":"x"})");
  ASSERT_TRUE(without_args);
  EXPECT_EQ(std::get<JsonArgs>(without_args->body).text, "{}");

  auto raw = read_page_message(encode_page_message("t", 2, "x", RawArgs{{0, 255, 7}}));
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::get<RawArgs>(raw->body).bytes, (std::vector<std::uint8_t>{0, 255, 7}));
}

TEST(PageProtocol, AMalformedMessageNamesWhatItCarriedAndWhy) {
  struct Case {
    const char* text;
    std::string token;
    std::optional<std::uint64_t> id;
    std::string why;
  };
  // The parts are checked in order: JSON, object, token, id, command, then arguments or bytes. The
  // error carries what was read before the fault, so that a refusal can be addressed. A message
  // without a token therefore reports no id although it has one, while a bad command name still
  // comes with token "t" and id 1.
  const Case cases[] = {
      {"[1,", "", std::nullopt, "unreadable bridge message: EOF while parsing a value at line 1 column 3"},
      {"[]", "", std::nullopt, "bridge message is not an object"},
      {R"({"id":1,"cmd":"x"})", "", std::nullopt, "bridge message without a token"},
      {R"({"token":"t","id":-1,"cmd":"x"})", "t", std::nullopt, "bridge message without an id"},
      {R"({"token":"t","id":1.5,"cmd":"x"})", "t", std::nullopt, "bridge message without an id"},
      {R"({"token":"t","id":1,"cmd":3})", "t", 1, "bridge message without a command name"},
      {R"({"token":"t","id":2,"cmd":"x","args":{"a":1}})", "t", 2, "bridge message arguments are not JSON text"},
      {R"({"token":"t","id":3,"cmd":"x","bytes":[256]})", "t", 3,
       "bridge message bytes hold a value that is not a byte"},
      {R"({"token":"t","id":4,"cmd":"x","bytes":[1],"args":"{}"})", "t", 4,
       "bridge message with both arguments and bytes"},
  };
  for (const auto& c : cases) {
    const auto message = read_page_message(c.text);
    ASSERT_FALSE(message) << c.text;
    EXPECT_EQ(message.error().token, c.token) << c.text;
    EXPECT_EQ(message.error().id, c.id) << c.text;
    EXPECT_EQ(message.error().text, c.why) << c.text;
  }
}

TEST(ReceivePageMessage, ServesAnswersOrDropsByTokenAndId) {
  struct Case {
    std::string text;
    // What reached the handler, or the refusal answered, or neither.
    std::optional<std::string> served;
    std::optional<std::string> refusal;
  };
  // A refusal needs both our token and a readable id, since without the id there is no call to
  // answer. A message under another token is dropped in silence, even when it is malformed, so its
  // sender learns nothing.
  const Case cases[] = {
      {encode_page_message("ours", 5, "cmd", JsonArgs{R"({"a":1})"}), "cmd", std::nullopt},
      {R"({"token":"ours","id":5,"cmd":"cmd","args":7})", std::nullopt,
       R"("bridge message arguments are not JSON text")"},
      {encode_page_message("theirs", 5, "cmd", JsonArgs{"{}"}), std::nullopt, std::nullopt},
      {R"({"token":"theirs","id":5,"cmd":1})", std::nullopt, std::nullopt},
      {R"({"token":"ours","cmd":"cmd"})", std::nullopt, std::nullopt},
      {"{", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::string> served;
    std::optional<std::string> refusal;
    std::optional<std::uint64_t> answered_id;
    receive_page_message(
        c.text, "ours",
        [&](std::uint64_t id) {
          answered_id = id;
          // The handler below never answers, so a call that arrives here is a refusal made by
          // receive_page_message itself.
          return Responder([&](bool ok, std::string payload) {
            EXPECT_FALSE(ok);
            refusal = std::move(payload);
          });
        },
        [&](InvokeRequest request) { served = request.command; });
    EXPECT_EQ(served, c.served) << c.text;
    EXPECT_EQ(refusal, c.refusal) << c.text;
    if (served || refusal) {
      EXPECT_EQ(answered_id, 5u) << c.text;
    }
  }
}

TEST(PageBatch, AnswersGoFirstThenABoundedRunOfEventsEachCarriedVerbatim) {
  PageBatch batch;
  EXPECT_TRUE(batch.empty());
  batch.add_event("log://log", R"({"level":3})");
  batch.add_answer(3, true, R"({"a":1})");
  batch.add_event("a\"b", "");
  batch.add_answer(4, false, R"("refused")");
  batch.add_event("third", "3");
  EXPECT_FALSE(batch.empty());
  // The 2 limits events and not answers: both answers go first, then two of the three events in
  // the order they were added. An answer is written as id, success and payload, an event as name
  // and payload, and an empty payload becomes null to keep the array valid JSON.
  const std::string text = batch.take(2);
  EXPECT_EQ(text, R"([[3,true,{"a":1}],[4,false,"refused"],["log://log",{"level":3}],["a\"b",null]])");
  EXPECT_TRUE(support::parse_json(text).has_value());
  // The answer that arrives meanwhile still goes before the event left over.
  batch.add_answer(5, true, "");
  EXPECT_EQ(batch.take(2), R"([[5,true,null],["third",3]])");
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(batch.take(2), "[]");
}

TEST(PageBatch, BigEventsLeaveInRunsOfBoundedBytesOneAtLeast) {
  PageBatch batch;
  const std::string big = support::json_quoted(std::string(100, 'x'));
  for (int i = 0; i < 5; ++i) batch.add_event("log://log", big);
  // A record counts with its wrapping: 11 bytes for the quoted name, 3 for two brackets and a
  // comma, and 102 for the quoted payload, 116 in all. Two records make 232 and fit into 250, a
  // third would make 348.
  EXPECT_EQ(batch.event_bytes(), 5 * (big.size() + 14));
  const auto events_in = [](const std::string& text) { return support::parse_json(text)->size(); };
  EXPECT_EQ(events_in(batch.take(10, 250)), 2u);  // a third would pass 250 bytes
  EXPECT_EQ(events_in(batch.take(10, 1)), 1u);    // a record bigger than the bound still goes
  EXPECT_EQ(events_in(batch.take(10)), 2u);
  EXPECT_EQ(batch.event_bytes(), 0u);
}

// Checked without printing: a failure shows the entry, not a megabyte of payload.
bool same_text(const std::optional<std::string>& served, const std::string& expected) {
  return served.has_value() && *served == expected;
}

TEST(PageBatch, ABigAnswerWaitsUnderATicketThatItsEntryNamesAndTheBatchServesOnce) {
  PageBatch batch;
  const std::string big = support::json_quoted(std::string(kTicketedAnswerBytes, 'x'));
  // The quotes make big two bytes longer than the threshold. Cutting it to one byte below and
  // closing the quote gives exactly the threshold, which still travels inline; its content without
  // the quotes is the threshold minus 2, as checked below.
  const std::string largest_inline = big.substr(0, kTicketedAnswerBytes - 1) + '"';
  batch.add_answer(1, true, big);
  batch.add_answer(2, false, big);
  batch.add_answer(3, true, largest_inline);
  batch.add_event("log://log", "1");
  const std::string text = batch.take(10);
  EXPECT_TRUE(text.starts_with(R"([[1,true,null,"/answer/)")) << text.substr(0, 100);
  const auto entries = support::parse_json(text);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[2][2].get<std::string>().size(), kTicketedAnswerBytes - 2);
  EXPECT_EQ((*entries)[3], support::parse_json(R"(["log://log",1])").value());
  // A ticketed entry keeps null in the payload's place and adds the path as a fourth element.
  // Refusals take this way too: the second entry has success false and still gets a ticket.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& entry = (*entries)[i];
    ASSERT_EQ(entry.size(), 4u) << entry.dump();
    EXPECT_EQ(entry[0], i + 1);
    EXPECT_EQ(entry[1], i == 0);
    EXPECT_TRUE(entry[2].is_null());
    const std::string path = entry[3].get<std::string>();
    const auto ticket = ticket_of_path(path);
    ASSERT_TRUE(ticket.has_value()) << path;
    // take has already emptied the queue, but the batch holds the big text until its ticket is
    // used.
    EXPECT_TRUE(same_text(batch.take_answer(*ticket), big)) << path;
    EXPECT_EQ(batch.take_answer(*ticket), std::nullopt) << path;
  }
}

TEST(PageBatch, ANewPageFindsNoTicketOfTheOldOne) {
  PageBatch batch;
  batch.add_answer(1, true, support::json_quoted(std::string(kTicketedAnswerBytes, 'x')));
  const auto entries = support::parse_json(batch.take(10)).value();
  const std::string path = entries[0][3].get<std::string>();
  const auto ticket = ticket_of_path(path);
  ASSERT_TRUE(ticket.has_value()) << path;
  // The entry had already left with its ticket, so clear must drop the stored answers too and not
  // just the waiting entries.
  batch.clear();
  EXPECT_EQ(batch.take_answer(*ticket), std::nullopt);
}

TEST(PageProtocol, TheInjectedBridgeCarriesItsTokenAndMeta) {
  for (const bool paints_on_cpu : {true, false}) {
    // The quote inside the token shows that it is escaped as a string literal; pasted in raw, it
    // would end the literal early and break the script. fmt writes a bool as true or false, which
    // is also how the script spells it.
    const auto script = bridge_script("main", "linux", "tok\"en", paints_on_cpu);
    EXPECT_NE(script.find(fmt::format(R"(windowLabel: "main", os: "linux", paintsOnCpu: {})", paints_on_cpu)),
              std::string::npos);
    EXPECT_NE(script.find(R"(const token = "tok\"en";)"), std::string::npos);
    EXPECT_EQ(script.find('@'), std::string::npos);
  }
}

TEST(PageProtocol, HandoverRoundTrip) {
  // With and without the launcher's startup id.
  for (const char* startup_id : {"launcher-7_TIME4242", ""}) {
    // A space and a non-ASCII letter in the arguments show that they pass through as separate,
    // unchanged strings.
    const Handover handover{{"/usr/bin/tessellar-studio", "/tmp/a b.vqt", "ü"}, "/home/u", startup_id};
    auto decoded = decode_handover(encode_handover(handover));
    ASSERT_TRUE(decoded) << startup_id;
    EXPECT_EQ(decoded->argv, handover.argv);
    EXPECT_EQ(decoded->cwd, handover.cwd);
    EXPECT_EQ(decoded->startup_id, startup_id);
  }
  // A launch of an earlier version carries no startup id.
  const auto earlier = decode_handover(R"({"argv":["a"],"cwd":"/"})");
  ASSERT_TRUE(earlier);
  EXPECT_EQ(earlier->startup_id, "");
  // Unreadable text, a missing argv or cwd and values of the wrong type all fail; the startup id
  // is the one field that may be left out.
  for (const char* text : {"", "{}", R"({"argv":"x","cwd":"/"})", R"({"argv":[1],"cwd":"/"})", R"({"argv":[]})",
                           R"({"argv":[],"cwd":"/","startupId":7})"}) {
    EXPECT_FALSE(decode_handover(text)) << text;
  }
}

}  // namespace
}  // namespace tessellar::shell
