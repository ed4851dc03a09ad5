/*
 * Sends requests through a headless shell into a table of small commands and checks what is
 * answered, on which thread a body runs and in what order. The fixture wraps its table with
 * make_request_handler and starts the shell with that handler as its request hook, so an invoke
 * passes through name lookup, argument decoding, the body and the encoding of its result. Bodies
 * leave their traces in atomics, which the test thread reads once the answer is in. Two further
 * tests build their own tables, where one command blocks until another has run or answered.
 */
#include "lib/dispatcher.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "shell/headless/headless_shell.hpp"

namespace tessellar::lib {

// The type's name is part of an expected answer: a null patch is refused with "expected struct
// NoticePatch", so a rename changes that text too.
struct NoticePatch {
  std::string theme;
  std::optional<bool> muted;
};

}  // namespace tessellar::lib

// A patch without "muted" still decodes, because that field is optional; the "extra member
// ignored" case sends only the theme.
TESSELLAR_JSON_LOCAL_RECORD(tessellar::lib::NoticePatch, field("theme", &R::theme), field("muted", &R::muted));

namespace tessellar::lib {
namespace {

using shell::headless::Answer;
using shell::headless::HeadlessShell;

// A managed state of the fixture.
struct Counter {
  // Atomic because save_patch raises it inside the shell while the test thread reads it.
  std::atomic<int> calls{0};
};
// A state the fixture never registers.
struct Unregistered {};

// GoogleTest builds a new fixture for each test, so the counters start at zero and one test's
// requests never show in another's. The shell is declared before the handle, which is constructed
// from it.
struct DispatcherFixture : ::testing::Test {
  HeadlessShell shell;
  shell::AppHandle app{shell};
  // Tells a request refused before its body from one whose body ran and failed: both answer with
  // ok false, but only the second raises this count.
  std::atomic<int> bodies_run{0};
  // Both flags start false, so a body that never ran fails the thread test instead of passing it
  // by default.
  std::atomic<bool> sync_on_ui{false};
  std::atomic<bool> async_off_ui{false};

  void SetUp() override {
    // Registered before the shell starts, so the state is in place when the first request asks for
    // it.
    app.manage(std::make_shared<Counter>());
    // Requests arrive after SetUp has returned, when this local is gone; shared ownership lets the
    // handler keep the table alive.
    auto table = std::make_shared<CommandTable>(std::vector<CommandEntry>{
        command("get_version", Mode::Sync, params(),
                [this] {
                  ++bodies_run;
                  sync_on_ui = shell.is_ui_thread();
                  return std::string("1.0");
                }),
        command("show_notice", Mode::Sync, params(app_param(), arg<std::string>("title"), arg<std::string>("body")),
                [this](shell::AppHandle&, std::string title, std::string body) -> error::Result<void> {
                  ++bodies_run;
                  // The title picks the path: "fail" with the body "no centre" answers an object
                  // with the code INTERNAL_ERROR and the message "通知失败: no centre". Arguments that
                  // cannot be decoded are answered with a plain string instead, and the page can
                  // tell the two by their shape.
                  if (title == "fail") return error::fail(error::AppError::other("通知失败: " + body));
                  return {};
                }),
        command("save_patch", Mode::Sync,
                params(app_param(), arg<NoticePatch>("patch"), state_param<Counter>("state", Context::Settings)),
                [this](shell::AppHandle&, NoticePatch patch, Counter& counter) {
                  ++bodies_run;
                  ++counter.calls;
                  return patch.theme;
                }),
        command("start_job", Mode::Async,
                params(arg<std::string>("task_id"), arg<std::optional<std::uint64_t>>("timeout_secs")),
                [this](std::string task_id, std::optional<std::uint64_t> timeout) {
                  ++bodies_run;
                  async_off_ui = !shell.is_ui_thread();
                  // The suffix makes the optional visible in the answer: 5 gives "a/5", while an
                  // absent or null timeout gives "/none".
                  return task_id + (timeout ? "/" + std::to_string(*timeout) : "/none");
                }),
        command("explode", Mode::Async, params(),
                [this]() -> std::string {
                  // Counted before the throw, so the case can still expect that the body ran
                  // although it never returns a value.
                  ++bodies_run;
                  throw std::runtime_error("index out of range");
                }),
        command("count_tasks", Mode::Sync, params(state_param<Unregistered>("registry", Context::Tasks)),
                [this](Unregistered&) { ++bodies_run; }),
    });
    shell::ShellHooks hooks;
    hooks.on_request = make_request_handler(table, app);
    // The hooks are moved into the shell, so the handler has to be set before this call.
    shell.start(std::move(hooks));
  }
};

// One request with everything that is observed about it. The answer is compared as exact JSON
// text, so member order and spacing count as well.
struct DispatchCase {
  const char* label;
  const char* command;
  shell::InvokeBody body;
  bool ok;
  const char* answer;
  bool body_runs;
  bool answered_after_return;  // asynchronous commands answer from the pool, later
};

shell::InvokeBody json(const char* text) { return shell::JsonArgs{text}; }
// The values do not matter; the cases need only a payload that is not JSON.
shell::InvokeBody bytes() { return shell::RawArgs{{1, 2, 3}}; }

TEST_F(DispatcherFixture, AnswersEveryRequestAsTheBridgeDefines) {
  // Names match exactly: another letter case, a trailing blank or a shortened name is not found,
  // and the answer quotes the name as it was sent. Arguments are taken in declared order and the
  // first failure is the one reported, so "{}" sent to show_notice names title and not body. Keys
  // are read in camel case only, hence a sent task_id is reported as a missing taskId. An
  // asynchronous command answers after the handler has returned even when its arguments are
  // refused.
  const DispatchCase cases[] = {
      {"exact name", "get_version", json("{}"), true, R"("1.0")", true, false},
      {"any object for no parameters", "get_version", json(R"({"extra":[1]})"), true, R"("1.0")", true, false},
      {"bytes for no parameters", "get_version", bytes(), true, R"("1.0")", true, false},
      {"letter case", "GET_VERSION", json("{}"), false, R"("Command GET_VERSION not found")", false, false},
      {"trailing blank", "get_version ", json("{}"), false, R"("Command get_version  not found")", false, false},
      {"prefix", "get_versio", json("{}"), false, R"("Command get_versio not found")", false, false},
      {"missing second key", "show_notice", json(R"({"title":"t"})"), false,
       R"("invalid args `body` for command `show_notice`: command show_notice missing required key body")", false,
       false},
      {"missing keys name the first", "show_notice", json("{}"), false,
       R"("invalid args `title` for command `show_notice`: command show_notice missing required key title")", false,
       false},
      {"mistyped text", "show_notice", json(R"({"title":5,"body":"b"})"), false,
       R"("invalid args `title` for command `show_notice`: invalid type: integer `5`, expected a string")", false,
       false},
      {"bytes payload", "show_notice", bytes(), false,
       R"("invalid args `title` for command `show_notice`: command show_notice expected a value for key title but the IPC call used a bytes payload")",
       false, false},
      {"body error", "show_notice", json(R"({"title":"fail","body":"no centre"})"), false,
       R"({"code":"INTERNAL_ERROR","message":"通知失败: no centre","success":false})", true, false},
      {"nothing answers null", "show_notice", json(R"({"title":"t","body":""})"), true, "null", true, false},
      {"extra member ignored", "save_patch", json(R"({"patch":{"theme":"dark"},"other":1})"), true, R"("dark")", true,
       false},
      {"null for a required record", "save_patch", json(R"({"patch":null})"), false,
       R"("invalid args `patch` for command `save_patch`: invalid type: null, expected struct NoticePatch")", false,
       false},
      {"camel-case key", "start_job", json(R"({"taskId":"a","timeoutSecs":5})"), true, R"("a/5")", true, true},
      {"snake-case key is not read", "start_job", json(R"({"task_id":"a"})"), false,
       R"("invalid args `taskId` for command `start_job`: command start_job missing required key taskId")", false,
       true},
      {"optional absent", "start_job", json(R"({"taskId":"b"})"), true, R"("b/none")", true, true},
      {"optional null", "start_job", json(R"({"taskId":"c","timeoutSecs":null})"), true, R"("c/none")", true, true},
      {"unsigned refuses negative", "start_job", json(R"({"taskId":"d","timeoutSecs":-1})"), false,
       R"("invalid args `timeoutSecs` for command `start_job`: invalid value: integer `-1`, expected u64")", false,
       true},
      {"a body that throws still answers", "explode", json("{}"), false,
       R"({"code":"INTERNAL_ERROR","message":"index out of range","success":false})", true, true},
      {"unregistered state", "count_tasks", json("{}"), false,
       R"("state not managed for field `registry` on command `count_tasks`")", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The counter runs on through all cases of this test, so each case is judged by the
    // difference.
    const int before = bodies_run;
    // Waiting here keeps the cases apart: a body still running on the pool would otherwise be
    // counted for the next case.
    const Answer answer = shell.invoke(c.command, c.body).get();
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.payload_json, c.answer);
    EXPECT_EQ(bodies_run - before, c.body_runs ? 1 : 0);
    EXPECT_EQ(answer.answered_inside_handler, !c.answered_after_return);
  }
}

TEST_F(DispatcherFixture, SynchronousBodiesRunOnTheUiThreadAndAsynchronousOnesOnTheWorkerPool) {
  shell.invoke_and_wait("get_version");
  shell.invoke_and_wait("start_job", R"({"taskId":"a"})");
  EXPECT_TRUE(sync_on_ui);
  EXPECT_TRUE(async_off_ui);
}

TEST_F(DispatcherFixture, InjectedStatesAreTheRegisteredOnes) {
  shell.invoke_and_wait("save_patch", R"({"patch":{"theme":"light"}})");
  // The count is read back through the handle. A 1 shows that the body was given the registered
  // object itself and not a copy of it.
  EXPECT_EQ(app.try_state<Counter>()->calls, 1);
}

TEST(Dispatcher, ASlowAsynchronousCommandDoesNotDelayTheNextOne) {
  HeadlessShell shell;
  shell::AppHandle app(shell);
  std::latch second_done(1);
  auto table = std::make_shared<CommandTable>(std::vector<CommandEntry>{
      command("wait_for_second", Mode::Async, params(), [&] { second_done.wait(); }),
      command("second", Mode::Async, params(), [&] { second_done.count_down(); }),
  });
  shell::ShellHooks hooks;
  hooks.on_request = make_request_handler(table, app);
  shell.start(std::move(hooks));

  auto first = shell.invoke("wait_for_second", json("{}"));
  auto second = shell.invoke("second", json("{}"));
  // Neither body returns a value, so both answer null. Both are awaited before the scope ends
  // because the bodies refer to the latch above.
  EXPECT_EQ(second.get().payload_json, "null");
  EXPECT_EQ(first.get().payload_json, "null");
}

// A long synchronous command off the UI thread: the page still waits for its answer, other calls
// do not, and its own requests keep their order.
TEST(Dispatcher, ACommandOffTheUiThreadLetsASmallCallAnswerWhileItRunsAndKeepsItsOwnOrder) {
  HeadlessShell shell;
  shell::AppHandle app(shell);
  // Fulfilled by the test thread after the small call has answered; the first save waits for it.
  std::promise<void> small_answered;
  const std::shared_future<void> released = small_answered.get_future().share();
  std::mutex mutex;
  std::vector<std::string> saved;
  std::atomic<bool> released_while_running = false;
  std::atomic<bool> ran_on_ui = false;
  auto table = std::make_shared<CommandTable>(std::vector<CommandEntry>{
      off_ui_thread(command("save_big", Mode::Sync, params(arg<std::string>("value")),
                            [&](std::string value) {
                              if (value == "first") {
                                // The limit turns a blocked small call into a failure: if
                                // get_version had to wait for this save, the wait would run out
                                // after ten seconds and leave the flag false, without a deadlock.
                                released_while_running =
                                    released.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
                              }
                              if (shell.is_ui_thread()) ran_on_ui = true;
                              // The two saves are expected one after the other, but the lock keeps
                              // the vector valid should they ever overlap.
                              const std::lock_guard lock(mutex);
                              saved.push_back(value);
                              return value;
                            })),
      command("get_version", Mode::Sync, params(), [] { return std::string("1.0"); }),
  });
  shell::ShellHooks hooks;
  hooks.on_request = make_request_handler(table, app);
  shell.start(std::move(hooks));

  auto first = shell.invoke("save_big", json(R"({"value":"first"})"));
  auto second = shell.invoke("save_big", json(R"({"value":"second"})"));
  // Must come before the promise is fulfilled: the answer has to arrive while the first save is
  // still waiting.
  EXPECT_EQ(shell.invoke("get_version", json("{}")).get().payload_json, R"("1.0")");
  small_answered.set_value();
  EXPECT_EQ(first.get().payload_json, R"("first")");
  EXPECT_EQ(second.get().payload_json, R"("second")");
  EXPECT_TRUE(released_while_running);
  EXPECT_FALSE(ran_on_ui);
  // The second save waits for nothing, so it would be stored first if the two ran side by side.
  // Only queued execution gives this order.
  EXPECT_EQ(saved, (std::vector<std::string>{"first", "second"}));
}

TEST(LowerCamelCase, TurnsParameterNamesIntoKeys) {
  // Each underscore is dropped and the letter after it raised, so a_b_c becomes aBC; a name
  // without underscores stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"payload", "payload"}, {"task_id", "taskId"}, {"timeout_secs", "timeoutSecs"}, {"a_b_c", "aBC"}};
  for (const auto& [name, key] : cases) EXPECT_EQ(lower_camel_case(name), key) << name;
}

}  // namespace
}  // namespace tessellar::lib
