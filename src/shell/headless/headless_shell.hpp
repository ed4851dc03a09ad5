#pragma once

// A shell without a display, for tests: they drive it (requests, second launches, reopening,
// opened files, close buttons, system appearance, failures) and inspect what the core did
// (events, answers, window states, opener calls, notifications).
//
// It owns a UI thread of its own. Every `Window` call checks that it runs there and aborts the
// process otherwise, so code that touches a window from a worker fails its tests.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shell/answer_tickets.hpp"
#include "shell/headless/ui_loop.hpp"
#include "shell/shell.hpp"
#include "support/expected.hpp"

namespace tessellar::shell::headless {

// The window operations a test can make fail.
enum class WindowOp {
  Show,
  Hide,
  Unminimize,
  Focus,
  IsVisible,
  OuterPosition,
  SetOuterPosition,
  ScaleFactor,
  Monitors,
  Appearance,
  SetNativeTheme,
};

// The main window of the compiled configuration: "main", "index.html", created hidden.
WindowConfig main_window_config();

struct HeadlessOptions {
  // Created when the loop is ready, before the set-up step.
  std::vector<WindowConfig> windows = {main_window_config()};
  std::vector<std::string> process_arguments = {"tessellar-studio"};
  std::vector<Monitor> monitors = {Monitor{"headless-0", {0, 0}, {1920, 1080}, 1.0}};
  Appearance system_appearance = Appearance::Light;
  // Where a new window is placed until someone moves it.
  PhysicalPosition default_position = {120, 80};
  // When set, the configuration and data folders cannot be resolved and fail with this text.
  std::optional<std::string> folder_failure;
};

struct WindowSnapshot {
  std::string label;
  std::string url;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  PhysicalPosition position;
  bool position_was_set = false;
  NativeTheme native_theme = NativeTheme::FollowSystem;
  std::size_t handler_count = 0;
};

struct EmittedEvent {
  std::string event;
  std::string payload_json;
};

struct Answer {
  bool ok = false;
  std::string payload_json;
  // Whether the handler answered before it returned (on the UI thread), rather than later or
  // from another thread.
  bool answered_inside_handler = false;
  // Set for a big answer, which waits under a ticket as it does for a real page: the path it is
  // fetched from (`fetch_answer`), once.
  std::string ticket_path;
};

enum class OpenerAction { OpenPath, RevealItem, OpenUrl };

struct OpenerCall {
  OpenerAction action = OpenerAction::OpenPath;
  std::filesystem::path path;
  // The address of an OpenUrl call.
  std::string url;
};

// How the simulated notification centre answers.
struct NotificationScript {
  support::Expected<void, std::string> bundle = {};
  support::Expected<bool, std::string> authorization = true;
  support::Expected<void, std::string> post = {};
};

struct PostedNotification {
  std::string summary;
  std::string body;
};

class HeadlessWindow;

class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(HeadlessOptions options = {});
  ~HeadlessShell() override;
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  // ---- Shell ----
  int run(ShellHooks hooks) override;
  bool is_ui_thread() const override;
  void post(std::function<void()> job) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  ShellResult<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;
  ShellResult<void> emit(std::string_view event, std::string payload_json) override;
  ShellResult<std::filesystem::path> app_config_dir() const override;
  ShellResult<std::filesystem::path> app_data_dir() const override;
  std::vector<std::string> process_arguments() const override;
  const Opener& opener() const override;
  const NotificationCenter& notification_center() const override;
  void exit(int status) override;
  // Counted (see restart_requests) and ends the run with status 0.
  void restart() override;
  void request_quit() override;

  // ---- driving (from the test thread) ----

  // `run` without blocking: on the UI thread creates the configured windows, runs the set-up step
  // and sends Ready. `wait_for_exit` then gives what `run` would answer.
  void start(ShellHooks hooks);
  int wait_for_exit();
  // The text of the panic that ended the run, if one did.
  std::optional<std::string> panic_message() const;

  // The token of the headless page's bridge messages.
  static constexpr std::string_view kPageToken = "headless-page";

  // Sends a message as the page's bridge posts it (see page_protocol.hpp), down the road a
  // window's messages take; the future holds the answer, or a broken promise when the message
  // is dropped unanswered. A big answer's future holds its ticket's path instead of its text.
  std::future<Answer> post_message(std::string message_json);
  // Sends a bridge request as a page would: a message of the headless page's token.
  std::future<Answer> invoke(std::string command, InvokeBody body);
  // The answer's text, a big one fetched from its ticket as the page's bridge does.
  Answer invoke_and_wait(std::string command, std::string args_json = "{}");
  // What the application's scheme serves at an answer's path: the kept text, which leaves the
  // shell, or none (404) for an unknown or spent ticket.
  std::optional<std::string> fetch_answer(std::string_view path);

  void send_second_instance(SecondInstance launch);
  void send_run_event(RunEvent event);
  // Presses the window's close button; answers whether the window was destroyed.
  bool press_close_button(const std::string& label);
  void minimize(const std::string& label);
  // Changes the operating system's appearance and tells every window.
  void change_system_appearance(Appearance appearance);
  // Makes the operation fail with `message` (or succeed again with nullopt) on that window.
  void set_window_failure(const std::string& label, WindowOp op, std::optional<std::string> message);
  void set_emit_failure(std::optional<std::string> message);
  void set_opener_failure(std::optional<std::string> message);
  void set_notification_script(NotificationScript script);

  // ---- inspecting (each waits for the jobs posted before it) ----

  std::optional<WindowSnapshot> window_snapshot(const std::string& label);
  std::vector<EmittedEvent> events();
  std::vector<EmittedEvent> events_named(std::string_view event);
  std::vector<OpenerCall> opener_calls() const;
  std::vector<PostedNotification> posted_notifications() const;
  std::size_t authorization_requests() const;
  std::size_t restart_requests() const;

  // Waits until every job posted before this call has run on the UI thread.
  void flush();

  // Runs `job` on the UI thread and waits for its result (directly when already there).
  template <class F>
  auto on_ui(F&& job) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (is_ui_thread()) return job();
    std::packaged_task<R()> task(std::forward<F>(job));
    auto result = task.get_future();
    loop_->post([&task] { task(); });
    return result.get();
  }

 private:
  friend class HeadlessWindow;

  void assert_ui_thread(const char* operation) const;
  error::Result<void> record_opener(OpenerCall call);

  HeadlessOptions options_;
  std::shared_ptr<UiLoop> loop_;
  ShellHooks hooks_;
  std::atomic<std::uint64_t> next_message_id_{1};
  // UI thread only; shared with the answers of workers that outlive the shell.
  std::shared_ptr<AnswerTickets> tickets_ = std::make_shared<AnswerTickets>();

  // UI thread only.
  std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows_;
  std::vector<EmittedEvent> events_;
  std::string focused_label_;

  mutable std::mutex services_mutex_;
  std::optional<std::string> emit_failure_;
  std::optional<std::string> opener_failure_;
  std::vector<OpenerCall> opener_calls_;
  NotificationScript notification_script_;
  std::vector<PostedNotification> posted_;
  std::size_t authorization_requests_ = 0;
  std::size_t restart_requests_ = 0;

  Opener opener_;
  NotificationCenter notification_center_;
};

}  // namespace tessellar::shell::headless
