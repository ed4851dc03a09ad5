#include "executor/events.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "executor/task_test_support.hpp"
#include "support/json_record.hpp"
#include "support_lib/captured_log.hpp"

namespace tessellar::executor {
namespace {

TEST(EmitProgress, ClampsLogsAndEmitsTheCamelCasePayload) {
  struct Case {
    double given;
    double sent;
    const char* logged;
  };
  const Case cases[] = {
      {1.7, 1.0, "[t] progress=100% — m"}, {-0.3, 0.0, "[t] progress=0% — m"}, {0.02, 0.02, "[t] progress=2% — m"}};
  for (const auto& c : cases) {
    testing::CapturedLog logs;
    testing::EventRecorder recorder;
    emit_progress(recorder.emitter(), "t", "m", c.given);
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "cli-task-progress");
    EXPECT_EQ(events[0].payload.dump(),
              nlohmann::ordered_json({{"taskId", "t"}, {"progress", c.sent}, {"message", "m"}}).dump());
    EXPECT_TRUE(logs.contains(logs::Level::Info, "cli_task", c.logged)) << c.given;
  }
}

TEST(EmitLifecycle, AlwaysWritesTheFourSnakeCaseKeys) {
  testing::EventRecorder recorder;
  emit_lifecycle(recorder.emitter(), "t", task_status::started, std::nullopt, std::nullopt);
  emit_lifecycle(recorder.emitter(), "t", task_status::failed, 3, "why");
  const auto events = recorder.events();
  EXPECT_EQ(events[0].payload.dump(), R"({"task_id":"t","status":"started","exit_code":null,"message":null})");
  EXPECT_EQ(events[1].payload.dump(), R"({"task_id":"t","status":"failed","exit_code":3,"message":"why"})");
}

TEST(EmitStreamLog, KeepsTheLineAndEscapesItAsJson) {
  testing::EventRecorder recorder;
  emit_stream_log(recorder.emitter(), {"t", "stderr", R"(say "hi" \ bye)"});
  EXPECT_EQ(recorder.events().at(0).payload.dump(),
            R"({"task_id":"t","stream_type":"stderr","text":"say \"hi\" \\ bye"})");
}

TEST(EmitStreamLog, ATextSinkGetsTheTextTheRecordWouldDumpTo) {
  std::vector<std::string> texts;
  const EventEmitter text_sink = EventEmitter::of_text([&](std::string_view event, std::string payload_json) {
    EXPECT_EQ(event, kStreamLogEvent);
    texts.push_back(std::move(payload_json));
  });
  const std::vector<CliLogPayload> payloads = {
      {"task-1", "stdout", "Downloading 3/12 \"pkg\" \\ 45%"},
      {"t\"d", "stderr", "tab\tbell\x07 é 中 \xF0\x9F\x98\x80"},
      {"t", "stdout", "bad \xff\xfe bytes"},
      {"", "stdout", ""},
  };
  for (const auto& payload : payloads) emit_stream_log(text_sink, payload);
  ASSERT_EQ(texts.size(), payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(texts[i], support::dump_compact(support::to_json(payloads[i]))) << payloads[i].text;
  }
}

TEST(Emitters, SwallowFailedEmission) {
  const EventEmitter broken = [](std::string_view, const nlohmann::ordered_json&) {
    throw std::runtime_error("window gone");
  };
  EXPECT_NO_THROW(emit_progress(broken, "t", "m", 0.5));
  EXPECT_NO_THROW(emit_lifecycle(broken, "t", task_status::finished, 0, std::nullopt));
}

}  // namespace
}  // namespace tessellar::executor
