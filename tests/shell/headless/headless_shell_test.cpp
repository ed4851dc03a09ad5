#include "shell/headless/headless_shell.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "support/expected.hpp"

namespace tessellar::shell::headless {
namespace {

TEST(HeadlessShell, CreatesTheConfiguredWindowsBeforeTheSetUpStepAndSendsReadyAfterIt) {
  HeadlessShell shell;
  std::vector<std::string> order;
  ShellHooks hooks;
  hooks.setup = [&]() -> support::Expected<void, std::string> {
    order.push_back(shell.get_window("main") ? "setup with main" : "setup without main");
    return {};
  };
  hooks.on_run_event = [&](const RunEvent& event) {
    if (std::holds_alternative<Ready>(event)) order.push_back("ready");
  };
  shell.start(std::move(hooks));
  // The ready event may still be waiting when start returns; the flush lets it run before the
  // order is read.
  shell.flush();
  EXPECT_EQ(order, (std::vector<std::string>{"setup with main", "ready"}));
  const auto main = shell.window_snapshot("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(main->url, "index.html");
}

TEST(HeadlessShell, AFailedSetUpStepEndsTheRunInAPanicNamingIt) {
  HeadlessShell shell;
  ShellHooks hooks;
  hooks.setup = []() -> support::Expected<void, std::string> {
    return tl::unexpected(std::string("数据库初始化失败"));
  };
  EXPECT_EQ(shell.run(std::move(hooks)), kPanicExitStatus);
  EXPECT_EQ(shell.panic_message(), "Failed to setup app: 数据库初始化失败");
}

TEST(HeadlessShell, RequestsReachTheHandlerOnTheUiThreadAndUnknownOnesAreRefused) {
  HeadlessShell shell;
  ShellHooks hooks;
  hooks.on_request = [&](InvokeRequest& request) {
    // Returning false declines the request, and the shell then writes the refusal. Names are
    // compared with their case, so "Known" ends there.
    if (request.command != "known") return false;
    EXPECT_TRUE(shell.is_ui_thread());
    request.responder.resolve(std::get<JsonArgs>(request.body).text);
    return true;
  };
  shell.start(std::move(hooks));

  const auto known = shell.invoke_and_wait("known", R"({"a":1})");
  EXPECT_TRUE(known.ok);
  EXPECT_EQ(known.payload_json, R"({"a":1})");
  EXPECT_TRUE(known.answered_inside_handler);

  const auto unknown = shell.invoke_and_wait("Known");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.payload_json, R"("Command Known not found")");
}

TEST(HeadlessShell, AnAnswerFromAWorkerArrivesAfterTheHandlerReturned) {
  HeadlessShell shell;
  std::optional<Responder> kept;
  ShellHooks hooks;
  hooks.on_request = [&](InvokeRequest& request) {
    kept = request.responder;
    return true;
  };
  shell.start(std::move(hooks));
  auto pending = shell.invoke("later", JsonArgs{"{}"});
  // The handler must have run before kept is read below. Without the flush the optional could
  // still be empty and dereferencing it would be undefined.
  shell.flush();
  std::thread worker([responder = *kept]() mutable { responder.resolve("null"); });
  worker.join();
  const auto answer = pending.get();
  EXPECT_TRUE(answer.ok);
  EXPECT_FALSE(answer.answered_inside_handler);
}

TEST(HeadlessShell, ABigAnswerWaitsUnderATicketThatServesItOnce) {
  HeadlessShell shell;
  ShellHooks hooks;
  hooks.on_request = [](InvokeRequest& request) {
    // "big" gets one byte more than the threshold and other commands exactly the threshold, so the
    // two answers lie on either side of the limit.
    const std::size_t bytes = kTicketedAnswerBytes + (request.command == "big" ? 1 : 0);
    request.responder.resolve(std::string(bytes, '7'));
    return true;
  };
  shell.start(std::move(hooks));

  const auto small = shell.invoke("largest inline", JsonArgs{"{}"}).get();
  EXPECT_TRUE(small.ticket_path.empty());
  EXPECT_EQ(small.payload_json.size(), kTicketedAnswerBytes);

  const auto big = shell.invoke("big", JsonArgs{"{}"}).get();
  EXPECT_TRUE(big.ok);
  EXPECT_TRUE(big.payload_json.empty());
  ASSERT_TRUE(ticket_of_path(big.ticket_path).has_value()) << big.ticket_path;
  const auto served = shell.fetch_answer(big.ticket_path);
  // Compared inside EXPECT_TRUE so that a mismatch does not print the whole payload.
  EXPECT_TRUE(served.has_value() && *served == std::string(kTicketedAnswerBytes + 1, '7'));
  EXPECT_EQ(shell.fetch_answer(big.ticket_path), std::nullopt);
  EXPECT_EQ(shell.fetch_answer(answer_path(std::string(32, '0'))), std::nullopt);

  // The page's road: fetched at once.
  const auto fetched = shell.invoke_and_wait("big");
  // invoke_and_wait has already fetched the answer. The path stays in the result as a sign that a
  // ticket was used, but the ticket is spent.
  EXPECT_FALSE(fetched.ticket_path.empty());
  EXPECT_EQ(fetched.payload_json.size(), kTicketedAnswerBytes + 1);
  EXPECT_EQ(shell.fetch_answer(fetched.ticket_path), std::nullopt);
}

TEST(HeadlessShell, CloseButtonDestroysTheWindowUnlessAHandlerPreventsIt) {
  for (const bool prevent : {false, true}) {
    HeadlessShell shell;
    shell.start({});
    shell.on_ui([&] {
      // The handler sees other window events as well and must leave them at Default. With prevent
      // false the press closes the window and its snapshot is gone; with true both are the other
      // way round.
      shell.get_window("main")->add_event_handler([prevent](Window&, const WindowEvent& event) {
        const bool close = std::holds_alternative<CloseRequested>(event);
        return close && prevent ? EventResponse::PreventClose : EventResponse::Default;
      });
    });
    EXPECT_EQ(shell.press_close_button("main"), !prevent);
    EXPECT_EQ(shell.window_snapshot("main").has_value(), prevent);
  }
}

TEST(HeadlessShell, AppearanceFollowsTheSystemUntilTheWindowIsGivenAFixedTheme) {
  HeadlessShell shell;
  shell.start({});
  std::vector<Appearance> seen;
  shell.on_ui([&] {
    shell.get_window("main")->add_event_handler([&](Window&, const WindowEvent& event) {
      if (const auto* changed = std::get_if<AppearanceChanged>(&event)) seen.push_back(changed->appearance);
      return EventResponse::Default;
    });
  });
  shell.change_system_appearance(Appearance::Dark);
  // Nothing is flushed before this read, so change_system_appearance has to deliver the event
  // before it returns.
  EXPECT_EQ(seen, std::vector<Appearance>{Appearance::Dark});
  shell.on_ui([&] {
    auto main = shell.get_window("main");
    EXPECT_EQ(main->appearance(), Appearance::Dark);
    ASSERT_TRUE(main->set_native_theme(NativeTheme::Light));
    EXPECT_EQ(main->appearance(), Appearance::Light);
  });
}

TEST(HeadlessShell, InjectedWindowFailuresCarryTheirText) {
  HeadlessShell shell;
  shell.start({});
  shell.set_window_failure("main", WindowOp::Show, "no display");
  shell.on_ui([&] {
    auto shown = shell.get_window("main")->show();
    // A failed ASSERT inside the lambda leaves the lambda alone; the test body goes on after
    // on_ui.
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().message, "no display");
  });
  // Passing nullopt lifts the failure, and the next show succeeds.
  shell.set_window_failure("main", WindowOp::Show, std::nullopt);
  shell.on_ui([&] { EXPECT_TRUE(shell.get_window("main")->show()); });
}

TEST(HeadlessShell, LogicalPositionsAreScaledByTheMonitorsFactor) {
  HeadlessOptions options;
  options.monitors = {Monitor{"retina", {0, 0}, {2880, 1800}, 2.0}};
  HeadlessShell shell(options);
  shell.start({});
  shell.on_ui([&] {
    auto main = shell.get_window("main");
    // With a factor of 2.0, 100.5 becomes 201 and 40 becomes 80. The half point shows that scaling
    // comes before any rounding: rounding first would give an even number.
    ASSERT_TRUE(main->set_outer_position(LogicalPosition{100.5, 40}));
    EXPECT_EQ(main->outer_position()->x, 201);
    EXPECT_EQ(main->outer_position()->y, 80);
  });
}

TEST(HeadlessShell, EventsFromAnyThreadAreRecordedInOrder) {
  HeadlessShell shell;
  // The shell has not been started: emit records events even so. Joining the worker before the
  // second emit is what fixes the order.
  std::thread worker([&] { ASSERT_TRUE(shell.emit("first", "1")); });
  worker.join();
  ASSERT_TRUE(shell.emit("second", "2"));
  const auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "first");
  EXPECT_EQ(events[1].payload_json, "2");

  shell.set_emit_failure("window gone");
  EXPECT_EQ(shell.emit("third", "3").error().message, "window gone");
}

using HeadlessShellDeathTest = ::testing::Test;

// GoogleTest runs suites whose name ends in DeathTest before the others, which keeps the process
// free of their threads when it makes the child. The window is fetched properly through on_ui, so
// that show is the one call made off the UI thread.
TEST_F(HeadlessShellDeathTest, AWindowCallOffTheUiThreadFailsTheTest) {
  EXPECT_DEATH(
      {
        HeadlessShell shell;
        shell.start({});
        auto main = shell.on_ui([&] { return shell.get_window("main"); });
        support::drop_result(main->show(), "the call dies before it answers");
      },
      "show called off the UI thread");
}

}  // namespace
}  // namespace tessellar::shell::headless
