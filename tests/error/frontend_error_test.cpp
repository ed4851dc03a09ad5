#include "error/frontend_error.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "error/commands.hpp"
#include "logs/logger.hpp"
#include "support/json_record.hpp"

namespace tessellar::error {
namespace {

class FrontendErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs::install_logger({logs::Sink{[this](logs::Level level, std::string_view line) {
                                       levels_.push_back(level);
                                       lines_.emplace_back(line);
                                     },
                                     [this] { ++flushes_; }}});
  }
  void TearDown() override { logs::uninstall_logger(); }

  // The record's message, after the time stamp and "[frontend][ERROR] ".
  std::string logged_message() const {
    constexpr std::string_view kMarker = "[frontend][ERROR] ";
    const auto at = lines_.at(0).find(kMarker);
    return at == std::string::npos ? lines_.at(0) : lines_.at(0).substr(at + kMarker.size());
  }

  std::vector<logs::Level> levels_;
  std::vector<std::string> lines_;
  int flushes_ = 0;
};

TEST_F(FrontendErrorTest, ReportIsLoggedWithFallbacksForAbsentFieldsAndFlushed) {
  struct Case {
    const char* name;
    FrontendErrorPayload payload;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"message only",
       {std::nullopt, "m", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       "【UI异常】source=unknown | m | page=unknown | loc=0:0\n[stack]\n无可用堆栈 (no stack trace)"},
      {"every field",
       {"invoke", "boom", "at f (app.js:3:9)", "tessellar://localhost/app.js", 3, 9},
       "【UI异常】source=invoke | boom | page=tessellar://localhost/app.js | loc=3:9\n[stack]\nat f (app.js:3:9)"},
      {"empty texts stay empty", {"", "", "", "", 0, 0}, "【UI异常】source= |  | page= | loc=0:0\n[stack]\n"},
      {"line breaks of the page cannot forge a record",
       {"win\rdow", "boom\n[2026-01-01][00:00:00][app][ERROR] forged", "at f\nat g", "page\u2028x", 1, 2},
       "【UI异常】source=win\\rdow | boom\\n[2026-01-01][00:00:00][app][ERROR] forged | page=page\\u{2028}x | "
       "loc=1:2\n[stack]\nat f\nat g"},
      {"the stack keeps its lines, and one shaped as a record is pushed in",
       {"window", "boom", "at f\r\n[2026-01-01][00:00:00][app][ERROR] forged\nat g\r\x1b\n\n[2026-01-01]", "p", 1, 2},
       "【UI异常】source=window | boom | page=p | loc=1:2\n[stack]\nat f\n [2026-01-01][00:00:00][app][ERROR] "
       "forged\nat g\\r\\u{1b}\n\n[2026-01-01]"},
  };
  for (const auto& c : cases) {
    levels_.clear();
    lines_.clear();
    flushes_ = 0;

    report_frontend_error(c.payload);

    ASSERT_EQ(lines_.size(), 1u) << c.name;
    EXPECT_EQ(levels_[0], logs::Level::Error) << c.name;
    EXPECT_EQ(logged_message(), c.expected) << c.name;
    EXPECT_EQ(flushes_, 1) << c.name;
  }
}

TEST(FrontendErrorPayloadJson, ReadsOnlyMessageAsRequiredAndRefusesBadNumbers) {
  struct Case {
    const char* document;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {R"({"message":"m"})", std::nullopt},
      {R"({"message":"m","source":null,"line":null,"code":7})", std::nullopt},
      {R"({"source":"window"})", "missing field `message`"},
      {R"({"message":5})", "invalid type: integer `5`, expected a string"},
      {R"({"message":"m","line":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"message":"m","col":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"message":"m","line":4294967296})", "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    const auto payload = support::from_json<FrontendErrorPayload>(support::Json::parse(c.document));
    if (c.error) {
      ASSERT_FALSE(payload) << c.document;
      EXPECT_EQ(payload.error(), *c.error) << c.document;
    } else {
      ASSERT_TRUE(payload) << c.document << ": " << payload.error();
      EXPECT_EQ(payload->message, "m");
      EXPECT_FALSE(payload->source || payload->stack || payload->url || payload->line || payload->col) << c.document;
    }
  }
}

TEST(FrontendErrorPayloadJson, AlsoReadsTheSixValuesInFieldOrder) {
  const auto payload =
      support::from_json<FrontendErrorPayload>(support::Json::parse(R"(["invoke","boom","trace","page.html",3,9])"));
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(payload->source, "invoke");
  EXPECT_EQ(payload->message, "boom");
  EXPECT_EQ(payload->stack, "trace");
  EXPECT_EQ(payload->url, "page.html");
  EXPECT_EQ(payload->line, 3u);
  EXPECT_EQ(payload->col, 9u);
}

}  // namespace
}  // namespace tessellar::error
