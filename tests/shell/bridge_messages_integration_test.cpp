#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/json_text.hpp"
#include "support_lib/files.hpp"
#include "support_lib/running_app.hpp"

namespace tessellar::shell {
namespace {

// The table of raw argument texts that the end-to-end suite sends through the real window too:
// both shells must give every one the same answer.
support::Json bridge_message_cases() {
  auto cases = support::parse_json(testing::read_file(TESSELLAR_SOURCE_DIR "/tests/shell/bridge_messages.json"));
  if (!cases) throw std::runtime_error(cases.error());
  return *cases;
}

TEST(BridgeMessages, RawArgumentTextsGetTheAnswersOfTheTable) {
  testing::RunningApp app;
  app.wait_until_shown();
  for (const auto& c : bridge_message_cases()) {
    const std::string name = c.at("name").get<std::string>();
    const auto answer = app.shell().invoke_and_wait(c.at("cmd").get<std::string>(), c.at("args").get<std::string>());
    EXPECT_EQ(answer.ok, c.at("ok").get<bool>()) << name << ": " << answer.payload_json;
    EXPECT_EQ(answer.payload_json, support::dump_compact(c.at("answer"))) << name;
  }
}

}  // namespace
}  // namespace tessellar::shell
