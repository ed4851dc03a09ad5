#include "shell/page_protocol.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace tessellar::shell {
namespace {

TEST(PageProtocol, ReadsBridgeMessages) {
  auto message = parse_page_message(R"({"token":"t1","id":7,"cmd":"get_settings","args":{"payload":{"a":1}}})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->token, "t1");
  EXPECT_EQ(message->id, 7u);
  EXPECT_EQ(message->command, "get_settings");
  EXPECT_EQ(std::get<JsonArgs>(message->body).text, R"({"payload":{"a":1}})");

  auto without_args = parse_page_message(R"({"token":"t","id":1,"cmd":"x"})");
  ASSERT_TRUE(without_args);
  EXPECT_EQ(std::get<JsonArgs>(without_args->body).text, "{}");

  auto raw = parse_page_message(R"({"token":"t","id":2,"cmd":"x","args":{"__raw":[0,255,7]}})");
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::get<RawArgs>(raw->body).bytes, (std::vector<std::uint8_t>{0, 255, 7}));
}

TEST(PageProtocol, DropsMessagesOfAnotherShape) {
  for (const char* text :
       {"", "[]", "not json", R"({"id":1,"cmd":"x"})", R"({"token":"t","cmd":"x"})",
        R"({"token":"t","id":-1,"cmd":"x"})", R"({"token":"t","id":1.5,"cmd":"x"})", R"({"token":"t","id":1,"cmd":3})",
        R"({"token":1,"id":1,"cmd":"x"})", R"({"token":"t","id":1,"cmd":"x","args":{"__raw":[256]}})"}) {
    EXPECT_FALSE(parse_page_message(text)) << text;
  }
}

TEST(PageProtocol, ScriptsCarryTheJsonVerbatim) {
  EXPECT_EQ(answer_script(3, true, R"({"a":1})"),
            R"(window.__TESSELLAR_IPC__&&window.__TESSELLAR_IPC__.resolve(3,true,{"a":1});)");
  EXPECT_EQ(answer_script(4, false, ""), "window.__TESSELLAR_IPC__&&window.__TESSELLAR_IPC__.resolve(4,false,null);");
  EXPECT_EQ(event_script("log://log", R"({"level":3})"),
            R"(window.__TESSELLAR_IPC__&&window.__TESSELLAR_IPC__.emit("log://log",{"level":3});)");
  EXPECT_EQ(event_script("a\"b", "1"), R"(window.__TESSELLAR_IPC__&&window.__TESSELLAR_IPC__.emit("a\"b",1);)");

  const auto script = bridge_script("main", "linux", "tok\"en");
  EXPECT_NE(script.find(R"(windowLabel: "main", os: "linux")"), std::string::npos);
  EXPECT_NE(script.find(R"(const token = "tok\"en";)"), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos);
}

TEST(PageProtocol, HandoverRoundTrip) {
  const Handover handover{{"/usr/bin/tessellar-studio", "/tmp/a b.vqt", "ü"}, "/home/u"};
  auto decoded = decode_handover(encode_handover(handover));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->argv, handover.argv);
  EXPECT_EQ(decoded->cwd, handover.cwd);
  for (const char* text : {"", "{}", R"({"argv":"x","cwd":"/"})", R"({"argv":[1],"cwd":"/"})", R"({"argv":[]})"}) {
    EXPECT_FALSE(decode_handover(text)) << text;
  }
}

}  // namespace
}  // namespace tessellar::shell
