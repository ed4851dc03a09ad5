#include "executor/engine.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "executor/line_splitter.hpp"
#include "executor/live_process_groups.hpp"
#include "executor/task_test_support.hpp"
#include "support/timings.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::executor {
namespace {

using namespace std::chrono_literals;
using testing::CapturedLog;
using testing::EventRecorder;
using testing::RecordedEvent;
using testing::standin;
using Clock = std::chrono::steady_clock;

EngineRequest step(std::string task_id, support::EnvPairs envs, std::vector<std::string> args = {"create"}) {
  EngineRequest request;
  request.task_id = std::move(task_id);
  request.program = standin("micromamba");
  request.args = std::move(args);
  request.envs = std::move(envs);
  request.timeout = std::chrono::seconds(60);
  return request;
}

// A registered task: its channel's sender in the registry, its receiver for the engine.
struct RegisteredTask {
  TaskRegistry registry;
  CancelReceiver receiver;
};

RegisteredTask register_task(const TaskRegistry& registry, const std::string& id) {
  auto channel = make_cancel_channel();
  EXPECT_TRUE(channel.has_value());
  EXPECT_TRUE(registry.register_task(id, std::move(channel->sender)).has_value());
  return {registry, std::move(channel->receiver)};
}

bool registered(const TaskRegistry& registry, const std::string& id) {
  auto probe = make_cancel_channel();
  if (registry.register_task(id, std::move(probe->sender))) {
    registry.unregister(id, probe->receiver.generation());
    return false;
  }
  return true;
}

// A zombie counts as dead: who reaps an orphaned grandchild is not ours to decide.
bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

pid_t read_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  for (int i = 0; i < 200 && pid == 0; ++i) {
    std::ifstream(file) >> pid;
    if (pid == 0) std::this_thread::sleep_for(10ms);
  }
  return pid;
}

bool eventually_dead(pid_t pid, std::chrono::milliseconds limit = 2s) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (!process_alive(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// "kind:detail" lines of the events, for comparing whole sequences.
std::vector<std::string> summary(const std::vector<RecordedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.name == kLifecycleEvent) {
      out.push_back("lifecycle:" + e.payload["status"].get<std::string>());
    } else if (e.name == kProgressEvent) {
      out.push_back(fmt::format("progress:{:.4f}:{}", e.payload["progress"].get<double>(),
                                e.payload["message"].get<std::string>()));
    } else {
      out.push_back(e.payload["stream_type"].get<std::string>() + ":" + e.payload["text"].get<std::string>());
    }
  }
  return out;
}

class EngineTest : public ::testing::Test {
 protected:
  TaskRegistry registry;
  EventRecorder recorder;
  std::filesystem::path dir = testing::make_temp_dir("engine");

  error::Result<std::int32_t> run(std::vector<EngineRequest> steps) {
    auto task = register_task(registry, steps.front().task_id);
    return run_engine_sequence(recorder.emitter(), registry, std::move(steps), std::move(task.receiver));
  }

  // Task "t1" running on with a grandchild that went where STANDIN_GRANDCHILD_ESCAPE says, once
  // its output has started; the grandchild's id.
  struct RunningStep {
    std::future<error::Result<std::int32_t>> done;
    pid_t grandchild = 0;
  };
  RunningStep start_with_grandchild(const char* escape) {
    const auto pidfile = dir / "grandchild.pid";
    auto request = step("t1", {{"STANDIN_GRANDCHILD_MS", "20000"},
                               {"STANDIN_GRANDCHILD_PIDFILE", pidfile.string()},
                               {"STANDIN_GRANDCHILD_ESCAPE", escape},
                               {"STANDIN_STDOUT", "running\n"},
                               {"STANDIN_SLEEP_MS", "20000"}});
    auto task = register_task(registry, "t1");
    RunningStep running;
    running.done = std::async(std::launch::async, [this, request, receiver = std::move(task.receiver)]() mutable {
      return run_engine_result(recorder.emitter(), registry, request, std::move(receiver));
    });
    EXPECT_TRUE(recorder.wait_for([](const RecordedEvent& e) { return e.name == kStreamLogEvent; }));
    running.grandchild = read_pid(pidfile);
    return running;
  }
};

TEST_F(EngineTest, SuccessfulStepReportsStartOutputAndFinishInOrder) {
  auto request = step("t1", {{"STANDIN_STDOUT", "hello\n"}, {"STANDIN_STDERR", "warn\n"}}, {"create", "-n", "a\"b"});
  auto result = run({request});
  ASSERT_TRUE(result.has_value()) << error::display_text(result.error());
  EXPECT_EQ(*result, 0);

  const auto events = recorder.events();
  EXPECT_THAT(summary(events), ::testing::ElementsAre("lifecycle:started", "progress:0.0200:任务已启动", "stdout:hello",
                                                      "stderr:warn", "progress:1.0000:任务完成", "lifecycle:finished"));
  EXPECT_EQ(events.front().payload.dump(),
            nlohmann::ordered_json({{"task_id", "t1"},
                                    {"status", "started"},
                                    {"exit_code", nullptr},
                                    {"message", standin("micromamba").string() + " [\"create\", \"-n\", \"a\\\"b\"]"}})
                .dump());
  EXPECT_EQ(events.back().payload["exit_code"], 0);
  EXPECT_FALSE(registered(registry, "t1"));
}

TEST_F(EngineTest, CallerThatReportsTheEndGetsNoFinish) {
  auto request = step("t1", {{"STANDIN_STDOUT", "x\n"}});
  request.caller_emits_finish = true;
  ASSERT_TRUE(run({request}).has_value());
  EXPECT_THAT(summary(recorder.events()),
              ::testing::ElementsAre("lifecycle:started", "progress:0.0200:任务已启动", "stdout:x"));
  EXPECT_FALSE(registered(registry, "t1"));
}

TEST_F(EngineTest, TwoStepsAnnounceTheSecondAndLeaveTheFinishToTheCaller) {
  ASSERT_TRUE(run({step("t1", {{"STANDIN_STDOUT", "one\n"}}), step("t1", {{"STANDIN_STDOUT", "two\n"}})}).has_value());
  EXPECT_THAT(summary(recorder.events()),
              ::testing::ElementsAre("lifecycle:started", "progress:0.0200:任务已启动", "stdout:one",
                                     "progress:0.5000:进入阶段 2/2…", "stdout:two"));
}

TEST_F(EngineTest, FailingStepStopsTheTaskAndRemovesItsCleanupPaths) {
  const auto record = dir / "runs.txt";
  const auto scratch = dir / "scratch";
  std::filesystem::create_directories(scratch / "inner");
  auto failing = step("t1", {{"STANDIN_EXIT", "3"}, {"STANDIN_RECORD", record.string()}}, {"first"});
  failing.cleanup_paths = {scratch, dir / "missing"};
  auto never = step("t1", {{"STANDIN_RECORD", record.string()}}, {"second"});

  auto result = run({failing, never});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, error::ErrorKind::CliExecution);
  EXPECT_EQ(result.error().exit_code, 3);
  const auto lifecycle = recorder.named(kLifecycleEvent);
  ASSERT_EQ(lifecycle.size(), 2u);
  EXPECT_EQ(lifecycle[1].payload["status"], "failed");
  EXPECT_EQ(lifecycle[1].payload["exit_code"], 3);
  EXPECT_EQ(lifecycle[1].payload["message"], "内部指令未预期终止。状态码: 3 / 信息: 命令返回非零退出状态 (code=3)");
  EXPECT_FALSE(std::filesystem::exists(scratch));
  std::ifstream runs(record);
  std::string text((std::istreambuf_iterator<char>(runs)), {});
  EXPECT_THAT(text, ::testing::HasSubstr("arg=first"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("arg=second")));
  EXPECT_FALSE(registered(registry, "t1"));
}

TEST_F(EngineTest, SuccessfulStepKeepsItsCleanupPaths) {
  const auto scratch = dir / "scratch";
  std::filesystem::create_directories(scratch);
  auto request = step("t1", {});
  request.cleanup_paths = {scratch};
  ASSERT_TRUE(run({request}).has_value());
  EXPECT_TRUE(std::filesystem::exists(scratch));
}

TEST_F(EngineTest, ExitCodesOfFailedChildren) {
  struct Case {
    const char* name;
    support::EnvPairs envs;
    std::int32_t code;
  };
  const Case cases[] = {
      {"killed by SIGKILL", {{"STANDIN_SIGNAL", std::to_string(SIGKILL)}}, 137},
      {"killed by SIGTERM", {{"STANDIN_SIGNAL", std::to_string(SIGTERM)}}, 143},
      {"exit 1", {{"STANDIN_EXIT", "1"}}, 1},
  };
  for (const auto& c : cases) {
    EventRecorder events;
    auto task = register_task(registry, "t");
    auto result = run_engine_result(events.emitter(), registry, step("t", c.envs), std::move(task.receiver));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().exit_code, c.code) << c.name;
    EXPECT_EQ(events.named(kLifecycleEvent).back().payload["exit_code"], c.code) << c.name;
  }
}

TEST_F(EngineTest, MissingProgramFailsWithoutExitCode) {
  auto request = step("t1", {});
  request.program = dir / "no-such-tool";
  auto result = run({request});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, error::ErrorKind::Io);
  const auto last = recorder.named(kLifecycleEvent).back().payload;
  EXPECT_EQ(last["status"], "failed");
  EXPECT_TRUE(last["exit_code"].is_null());
  EXPECT_EQ(last["message"], "网络连接或文件读写未能完成。详情: No such file or directory");
  EXPECT_FALSE(registered(registry, "t1"));
}

TEST_F(EngineTest, EmptyStepListFailsWithoutEvents) {
  auto channel = make_cancel_channel();
  auto result = run_engine_sequence(recorder.emitter(), registry, {}, std::move(channel->receiver));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, error::ErrorKind::Other);
  EXPECT_EQ(result.error().detail, "引擎序列步骤为空");
  EXPECT_TRUE(recorder.events().empty());
}

// Where the grandchild goes: the value of STANDIN_GRANDCHILD_ESCAPE.
struct Escape {
  const char* name;
  const char* value;
};

class CancelTest : public EngineTest, public ::testing::WithParamInterface<Escape> {};

// The grandchild stays in the step's group, or leaves it for a group or a session of its own.
TEST_P(CancelTest, CancelKillsTheStepAndEveryDescendantPromptly) {
  auto [done, grandchild] = start_with_grandchild(GetParam().value);
  ASSERT_GT(grandchild, 0);

  const auto started = Clock::now();
  ASSERT_TRUE(registry.cancel_task("t1").has_value());
  auto result = done.get();
  EXPECT_LT(Clock::now() - started, 1500ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, error::ErrorKind::TaskCancelled);
  EXPECT_EQ(result.error().detail, "t1");
  EXPECT_TRUE(eventually_dead(grandchild));
  const auto last = recorder.named(kLifecycleEvent).back().payload;
  EXPECT_EQ(last["status"], "cancelled");
  EXPECT_EQ(last["message"], "用户取消");
}

INSTANTIATE_TEST_SUITE_P(Escapes, CancelTest,
                         ::testing::Values(Escape{"InTheGroup", ""}, Escape{"OwnGroup", "1"},
                                           Escape{"OwnSession", "session"}, Escape{"Orphaned", "orphan"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The quit's last resort, for a task that did not end in time: an orphan that left the session
// ends too.
TEST_F(EngineTest, TheQuitsKillEndsTheStepsOrphanedDescendant) {
  auto [done, orphan] = start_with_grandchild("orphan");
  ASSERT_GT(orphan, 0);

  EXPECT_EQ(kill_live_process_groups(), 1);
  EXPECT_TRUE(eventually_dead(orphan));
  auto result = done.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, error::ErrorKind::CliExecution);
}

TEST_F(EngineTest, CancellingOneTaskIsNotHeldUpByAnotherTasksGrandchild) {
  const auto pidfile = dir / "other.pid";
  EventRecorder other_events;
  auto other = register_task(registry, "other");
  auto other_done = std::async(std::launch::async, [&] {
    return run_engine_result(other_events.emitter(), registry,
                             step("other", {{"STANDIN_GRANDCHILD_MS", "20000"},
                                            {"STANDIN_GRANDCHILD_PIDFILE", pidfile.string()},
                                            {"STANDIN_SLEEP_MS", "20000"}}),
                             std::move(other.receiver));
  });
  ASSERT_GT(read_pid(pidfile), 0);

  auto mine = register_task(registry, "mine");
  auto mine_done = std::async(std::launch::async, [&] {
    return run_engine_result(recorder.emitter(), registry,
                             step("mine", {{"STANDIN_STDOUT", "up\n"}, {"STANDIN_SLEEP_MS", "20000"}}),
                             std::move(mine.receiver));
  });
  ASSERT_TRUE(recorder.wait_for([](const RecordedEvent& e) { return e.name == kStreamLogEvent; }));
  const auto started = Clock::now();
  ASSERT_TRUE(registry.cancel_task("mine").has_value());
  EXPECT_EQ(mine_done.get().error().kind, error::ErrorKind::TaskCancelled);
  EXPECT_LT(Clock::now() - started, 1500ms);
  EXPECT_EQ(other_done.wait_for(0ms), std::future_status::timeout);

  ASSERT_TRUE(registry.cancel_task("other").has_value());
  EXPECT_EQ(other_done.get().error().kind, error::ErrorKind::TaskCancelled);
}

TEST_F(EngineTest, TimeoutEndsTheStepAfterTheLimitAndTheKillGrace) {
  auto request = step("t1", {{"STANDIN_SLEEP_MS", "10000"}});
  request.timeout = std::chrono::seconds(1);
  const auto started = Clock::now();
  auto result = run({request});
  const auto elapsed = Clock::now() - started;
  EXPECT_GE(elapsed, 1200ms);
  // Far below the step's own 10 s; the margin is for the step's supervisor starting on a busy machine.
  EXPECT_LT(elapsed, 3000ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, error::ErrorKind::TaskTimeout);
  const auto last = recorder.named(kLifecycleEvent).back().payload;
  EXPECT_EQ(last["status"], "timeout");
  EXPECT_EQ(last["message"], "执行超时");
}

TEST_F(EngineTest, ZeroTimeLimitExpiresAtOnceAndAHugeOneNever) {
  auto request = step("t1", {{"STANDIN_SLEEP_MS", "10000"}});
  request.timeout = std::chrono::seconds(0);
  const auto started = Clock::now();
  auto result = run({request});
  EXPECT_LT(Clock::now() - started, 2000ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, error::ErrorKind::TaskTimeout);

  // Beyond what a nanosecond count can hold.
  auto patient = step("t2", {{"STANDIN_SLEEP_MS", "100"}});
  patient.timeout = std::chrono::seconds(std::numeric_limits<std::chrono::seconds::rep>::max());
  auto finished = run({patient});
  EXPECT_TRUE(finished.has_value()) << error::display_text(finished.error());
}

TEST_F(EngineTest, CancelBeforeTheStepStartsNothing) {
  const auto record = dir / "runs.txt";
  auto channel = make_cancel_channel();
  ASSERT_TRUE(registry.register_task("t1", std::move(channel->sender)).has_value());
  ASSERT_TRUE(registry.cancel_task("t1").has_value());
  auto result = run_engine_result(recorder.emitter(), registry, step("t1", {{"STANDIN_RECORD", record.string()}}),
                                  std::move(channel->receiver));
  EXPECT_EQ(result.error().kind, error::ErrorKind::TaskCancelled);
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_EQ(recorder.named(kLifecycleEvent).back().payload["status"], "cancelled");
}

TEST_F(EngineTest, DroppingTheRegistrationCancelsTheTask) {
  auto channel = make_cancel_channel();
  const auto generation = channel->sender.generation();
  ASSERT_TRUE(registry.register_task("t1", std::move(channel->sender)).has_value());
  auto done = std::async(std::launch::async, [&] {
    return run_engine_result(recorder.emitter(), registry,
                             step("t1", {{"STANDIN_STDOUT", "up\n"}, {"STANDIN_SLEEP_MS", "20000"}}),
                             std::move(channel->receiver));
  });
  ASSERT_TRUE(recorder.wait_for([](const RecordedEvent& e) { return e.name == kStreamLogEvent; }));
  registry.unregister("t1", generation);
  EXPECT_EQ(done.get().error().kind, error::ErrorKind::TaskCancelled);
}

TEST_F(EngineTest, EndOfACancelledTaskLeavesANewerRegistrationAlone) {
  auto old_task = register_task(registry, "same");
  auto done = std::async(std::launch::async, [&] {
    return run_engine_result(recorder.emitter(), registry,
                             step("same", {{"STANDIN_STDOUT", "up\n"}, {"STANDIN_SLEEP_MS", "20000"}}),
                             std::move(old_task.receiver));
  });
  ASSERT_TRUE(recorder.wait_for([](const RecordedEvent& e) { return e.name == kStreamLogEvent; }));
  ASSERT_TRUE(registry.cancel_task("same").has_value());
  auto newer = make_cancel_channel();
  ASSERT_TRUE(registry.register_task("same", std::move(newer->sender)).has_value());

  EXPECT_EQ(done.get().error().kind, error::ErrorKind::TaskCancelled);
  EXPECT_FALSE(newer->receiver.cancelled());
  EXPECT_TRUE(registry.cancel_task("same").has_value());
  EXPECT_TRUE(newer->receiver.cancelled());
}

TEST_F(EngineTest, ChildGetsItsEnvironmentWorkingFolderAndArguments) {
  const auto record = dir / "run.txt";
  auto request = step("t1", {{"STANDIN_RECORD", record.string()}, {"EXTRA", "1"}, {"EXTRA", "2"}}, {"a b", ""});
  request.cwd = dir;
  ASSERT_TRUE(run({request}).has_value());
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::vector<std::string> expected{"arg=a b", "arg=", "cwd=" + std::filesystem::canonical(dir).string(),
                                          "env=EXTRA=2", "env=HOME=" + std::string(getenv("HOME"))};
  EXPECT_THAT(lines, ::testing::IsSupersetOf(expected));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains("env=EXTRA=1")));
}

TEST_F(EngineTest, EstimatedProgressPrecedesItsLineAndNeverFallsWithinAStep) {
  auto request = step("t1", {{"STANDIN_STDOUT",
                              "Downloading 45%\nDownloading 40%\nExtracting 3/4 packages\r"
                              "Transaction\nTransaction finished\n"}});
  request.progress_mode = 1;
  ASSERT_TRUE(run({request}).has_value());
  EXPECT_THAT(summary(recorder.events()),
              ::testing::ElementsAre(
                  "lifecycle:started", "progress:0.0200:任务已启动", "progress:0.4280:Downloading 45%",
                  "stdout:Downloading 45%", "stdout:Downloading 40%", "progress:0.6800:Extracting 3/4 packages",
                  "stdout:Extracting 3/4 packages", "stdout:Transaction", "progress:0.9600:Transaction finished",
                  "stdout:Transaction finished", "progress:1.0000:任务完成", "lifecycle:finished"));
}

TEST_F(EngineTest, ManyLinesAreAllDeliveredInOrder) {
  ASSERT_TRUE(run({step("t1", {{"STANDIN_REPEAT", "5000"}})}).has_value());
  const auto lines = recorder.named(kStreamLogEvent);
  ASSERT_EQ(lines.size(), 5000u);
  for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i].payload["text"], "line " + std::to_string(i + 1));
}

class DrainTest : public EngineTest {
 protected:
  void SetUp() override {
    support::Timings fast;
    fast.task_output_drain_limit = 200ms;
    support::override_timings(fast);
  }
  void TearDown() override { support::override_timings({}); }
};

TEST_F(DrainTest, GrandchildHoldingThePipesAfterTheExitIsKilledWithTheGroup) {
  const auto pidfile = dir / "grandchild.pid";
  const auto started = Clock::now();
  auto result = run({step("t1", {{"STANDIN_GRANDCHILD_MS", "20000"},
                                 {"STANDIN_GRANDCHILD_PIDFILE", pidfile.string()},
                                 {"STANDIN_STDOUT", "bye\n"}})});
  EXPECT_LT(Clock::now() - started, 1500ms);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(eventually_dead(read_pid(pidfile)));
  EXPECT_EQ(recorder.named(kLifecycleEvent).back().payload["status"], "finished");
  EXPECT_EQ(recorder.named(kStreamLogEvent).at(0).payload["text"], "bye");
}

TEST_F(DrainTest, GrandchildThatLeftTheGroupCannotHangTheTask) {
  const auto pidfile = dir / "grandchild.pid";
  const auto started = Clock::now();
  auto result = run({step("t1", {{"STANDIN_GRANDCHILD_MS", "3000"},
                                 {"STANDIN_GRANDCHILD_ESCAPE", "1"},
                                 {"STANDIN_GRANDCHILD_PIDFILE", pidfile.string()}})});
  // Below the grandchild's 3 s, with a margin for the step's supervisor starting on a busy machine.
  EXPECT_LT(Clock::now() - started, 2500ms);
  EXPECT_TRUE(result.has_value());
  // And it ended with the step: nothing of a finished step runs on.
  const pid_t grandchild = read_pid(pidfile);
  EXPECT_TRUE(kill(grandchild, 0) != 0 && errno == ESRCH) << grandchild;
  kill(grandchild, SIGKILL);
}

TEST_F(EngineTest, OutputLinesCarryingCredentialsAreRedactedInTheLogOnly) {
  CapturedLog logs;
  const std::string line =
      R"({"access_token": "ya29.a0AfH6SMBxyz123456", "refresh_token": "1//0gLongRefreshToken123"})";
  ASSERT_TRUE(run({step("t1", {{"STANDIN_STDOUT", line + "\n"}})}).has_value());
  EXPECT_EQ(recorder.named(kStreamLogEvent).at(0).payload["text"], line);
  EXPECT_TRUE(logs.contains(logs::Level::Info, "cli_task",
                            R"([t1][stdout] {"access_token": "[REDACTED]", "refresh_token": "[REDACTED]"})"));
  for (const auto& record : logs.records())
    EXPECT_EQ(record.message.find("ya29."), std::string::npos) << record.message;
}

TEST_F(EngineTest, SecretArgumentsAndAPrivateKeyOverSeveralLinesAreRedactedInTheLog) {
  CapturedLog logs;
  const std::string key = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n";
  ASSERT_TRUE(run({step("t1", {{"STANDIN_STDOUT", key}}, {"login", "--password", "hunter2-secret"})}).has_value());
  EXPECT_TRUE(
      logs.contains(logs::Level::Info, "executor",
                    "启动任务 [t1]: " + standin("micromamba").string() + R"( ["login", "--password", "[REDACTED]"])"));
  EXPECT_THAT(logs.messages("cli_task"), ::testing::IsSupersetOf(std::vector<std::string>{
                                             "[t1][stdout] -----BEGIN PRIVATE KEY-----[REDACTED]",
                                             "[t1][stdout] [REDACTED]", "[t1][stdout] -----END PRIVATE KEY-----"}));
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.message.find("hunter2"), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find("MIIEvQ"), std::string::npos) << record.message;
  }
  // The page still sees what the tool printed.
  EXPECT_EQ(recorder.named(kStreamLogEvent).at(1).payload["text"], "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC");
}

TEST_F(EngineTest, AnOverlongLineReachesThePageAsItsStartAndTheLogWhole) {
  CapturedLog logs;
  const std::size_t piece = LineSplitter::kDefaultPieceLimit;
  // A line that fits a piece but not the page, a short one, then one of two pieces and a tail
  // that the stream's end finishes.
  const std::string wide(kMaxStreamLogText + 1, 'w');
  ASSERT_TRUE(
      run({step("t1", {{"STANDIN_STDOUT", wide + "\nnext\n"}, {"STANDIN_LONG_LINE", std::to_string(2 * piece + 4)}})})
          .has_value());
  const auto lines = recorder.named(kStreamLogEvent);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].payload["text"], std::string(kMaxStreamLogText, 'w') + " […]");
  EXPECT_EQ(lines[1].payload["text"], "next");
  EXPECT_EQ(lines[2].payload["text"], std::string(kMaxStreamLogText, 'x') + " […]");
  const auto logged = logs.messages("cli_task");
  EXPECT_THAT(logged, ::testing::IsSupersetOf(
                          std::vector<std::string>{"[t1][stdout] " + wide, "[t1][stdout] next", "[t1][stdout] xxxx"}));
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "[t1][stdout] " + std::string(piece, 'x') + " […]"), 2);
}

TEST(CleanupPaths, RemovesDirectoriesAndLinksButNotFilesOrTargets) {
  CapturedLog logs;
  const auto dir = testing::make_temp_dir("cleanup");
  std::filesystem::create_directories(dir / "tree" / "sub");
  std::ofstream(dir / "tree" / "sub" / "f") << "x";
  std::ofstream(dir / "plain") << "x";
  std::filesystem::create_directories(dir / "target");
  std::filesystem::create_directory_symlink(dir / "target", dir / "link");

  cleanup_paths_best_effort({dir / "missing", dir / "tree", dir / "plain", dir / "link"}, "failed");
  EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
  EXPECT_TRUE(std::filesystem::exists(dir / "plain"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_TRUE(std::filesystem::exists(dir / "target"));
  EXPECT_THAT(logs.messages("executor"),
              ::testing::ElementsAre("已清理残留路径 (failed): " + (dir / "tree").string(),
                                     "清理残留路径失败 (failed) " + (dir / "plain").string() + ": Not a directory",
                                     "已清理残留路径 (failed): " + (dir / "link").string()));
}

}  // namespace
}  // namespace tessellar::executor
