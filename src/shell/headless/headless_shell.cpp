/*
 * Runs the shell with no display: windows are records in memory, and opener calls, notifications
 * and emitted events are noted down to be read back. Windows, hooks and events are touched by jobs
 * on one UI loop, while the scripted results and records used by services sit behind
 * services_mutex_. A page message is parsed on the UI thread and passed to the on_request hook,
 * and its answer comes back through the same queue into a future. start() queues the job that
 * installs the hooks and creates the configured windows, so messages and launches meant for them
 * have to be posted after it.
 */
#include "shell/headless/headless_shell.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "logs/panic_hook.hpp"
#include "shell/app_folders.hpp"
#include "shell/config/app_context.hpp"
#include "shell/page_protocol.hpp"

namespace tessellar::shell::headless {

WindowConfig main_window_config() { return window_config_of(main_window_record()); }

// All state is touched on the UI thread only; every call checks that first.
class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessShell& shell, const WindowConfig& config)
      : shell_(shell), config_(config), visible_(config.visible), position_(shell.options_.default_position) {}

  const std::string& label() const override { return config_.label; }

  ShellResult<void> show() override {
    return guarded(WindowOp::Show, "show", [&] {
      visible_ = true;
      return ShellResult<void>();
    });
  }
  ShellResult<void> hide() override {
    return guarded(WindowOp::Hide, "hide", [&] {
      visible_ = false;
      // Focus does not move on to another window: after this no window has it.
      if (shell_.focused_label_ == config_.label) shell_.focused_label_.clear();
      return ShellResult<void>();
    });
  }
  ShellResult<void> unminimize() override {
    return guarded(WindowOp::Unminimize, "unminimize", [&] {
      minimized_ = false;
      return ShellResult<void>();
    });
  }
  ShellResult<void> set_focus() override {
    return guarded(WindowOp::Focus, "set_focus", [&] {
      // The shell keeps one focused label, so this takes the focus from the previous window
      // without touching it. A hidden or minimized window can take it too.
      shell_.focused_label_ = config_.label;
      return ShellResult<void>();
    });
  }
  ShellResult<bool> is_visible() const override {
    return guarded(WindowOp::IsVisible, "is_visible", [&] { return ShellResult<bool>(visible_); });
  }
  ShellResult<PhysicalPosition> outer_position() const override {
    return guarded(WindowOp::OuterPosition, "outer_position", [&] { return ShellResult<PhysicalPosition>(position_); });
  }
  ShellResult<void> set_outer_position(Position position) override {
    return guarded(WindowOp::SetOuterPosition, "set_outer_position", [&] {
      if (const auto* physical = std::get_if<PhysicalPosition>(&position)) {
        position_ = *physical;
      } else {
        // The scale is that of the monitor the window is on before the move. A window on a 2.0
        // monitor converts with 2.0 even when the target lies on a 1.0 monitor.
        position_ = to_physical(std::get<LogicalPosition>(position), current_scale());
      }
      position_was_set_ = true;
      return ShellResult<void>();
    });
  }
  ShellResult<double> scale_factor() const override {
    return guarded(WindowOp::ScaleFactor, "scale_factor", [&] { return ShellResult<double>(current_scale()); });
  }
  ShellResult<std::vector<Monitor>> available_monitors() const override {
    return guarded(WindowOp::Monitors, "available_monitors",
                   [&] { return ShellResult<std::vector<Monitor>>(shell_.options_.monitors); });
  }
  ShellResult<Appearance> appearance() const override {
    return guarded(WindowOp::Appearance, "appearance", [&] { return ShellResult<Appearance>(current_appearance()); });
  }
  ShellResult<void> set_native_theme(NativeTheme theme) override {
    return guarded(WindowOp::SetNativeTheme, "set_native_theme", [&] {
      native_theme_ = theme;
      return ShellResult<void>();
    });
  }
  void add_event_handler(WindowEventHandler handler) override {
    // Checked directly rather than through guarded(), since a void return has no way to report a
    // scripted failure.
    shell_.assert_ui_thread("Window::add_event_handler");
    handlers_.push_back(std::move(handler));
  }

  // Runs the handlers in order; a close request is refused when any of them prevents it.
  EventResponse dispatch(const WindowEvent& event) {
    auto response = EventResponse::Default;
    // A handler may add another handler; iterate over the ones present now.
    const auto handlers = handlers_;
    for (const auto& handler : handlers) {
      // The remaining handlers still run after one has prevented the close, and a later Default
      // does not undo the refusal.
      if (handler(*this, event) == EventResponse::PreventClose) response = EventResponse::PreventClose;
    }
    return response;
  }

  // A message makes each later call of `op` on this window fail with that text until nullopt
  // clears it; an operation without an entry works.
  void set_failure(WindowOp op, std::optional<std::string> message) {
    if (message) {
      failures_[op] = std::move(*message);
    } else {
      failures_.erase(op);
    }
  }
  // Leaves visible_ alone: a minimized window still counts as visible. It bypasses guarded(), so
  // no scripted failure can stop it.
  void minimize() { minimized_ = true; }

  WindowSnapshot snapshot() const {
    return WindowSnapshot{
        config_.label, config_.url,       visible_,      minimized_,      shell_.focused_label_ == config_.label,
        position_,     position_was_set_, native_theme_, handlers_.size()};
  }

 private:
  // Thread check first, then the scripted failure, then the body, so an operation that fails
  // leaves the window's state as it was. The return type is taken from the body, which lets one
  // helper serve both the void and the value results.
  template <class F>
  auto guarded(WindowOp op, const char* operation, F&& body) const -> decltype(body()) {
    shell_.assert_ui_thread(operation);
    if (auto failure = failures_.find(op); failure != failures_.end()) return shell_fail(failure->second);
    return body();
  }

  // Finds the monitor that holds the window's top-left corner. Right and bottom edges are
  // exclusive: with one monitor at x 0 and width 1920, x 1919 is on it and x 1920 is not. The
  // first match wins where monitors overlap. A corner on no monitor takes the first monitor's
  // scale, and an empty list gives 1.0.
  double current_scale() const {
    for (const auto& monitor : shell_.options_.monitors) {
      // Added in 64 bits, so an edge near the end of a narrower coordinate type does not overflow.
      const auto right = static_cast<std::int64_t>(monitor.position.x) + monitor.size.width;
      const auto bottom = static_cast<std::int64_t>(monitor.position.y) + monitor.size.height;
      if (position_.x >= monitor.position.x && position_.x < right && position_.y >= monitor.position.y &&
          position_.y < bottom) {
        return monitor.scale_factor;
      }
    }
    return shell_.options_.monitors.empty() ? 1.0 : shell_.options_.monitors.front().scale_factor;
  }

  // A theme forced by set_native_theme wins over the system's. Such a window still gets
  // AppearanceChanged when the system changes, though its own appearance stays the same.
  Appearance current_appearance() const {
    switch (native_theme_) {
      case NativeTheme::Light: return Appearance::Light;
      case NativeTheme::Dark: return Appearance::Dark;
      case NativeTheme::FollowSystem: break;
    }
    return shell_.options_.system_appearance;
  }

  // Not owned: a window obtained from get_window must not be used once the shell is gone.
  HeadlessShell& shell_;
  WindowConfig config_;
  bool visible_;
  bool minimized_ = false;
  PhysicalPosition position_;
  bool position_was_set_ = false;
  NativeTheme native_theme_ = NativeTheme::FollowSystem;
  std::vector<WindowEventHandler> handlers_;
  std::map<WindowOp, std::string> failures_;
};

// The service callbacks below capture `this`, so they are valid only while the shell lives. They
// make no thread check and rely on services_mutex_ instead.
HeadlessShell::HeadlessShell(HeadlessOptions options)
    : options_(std::move(options)), loop_(std::make_shared<UiLoop>()) {
  opener_.open_path = [this](const std::filesystem::path& path) {
    return record_opener({OpenerAction::OpenPath, path, {}});
  };
  opener_.open_url = [this](const std::string& url) { return record_opener({OpenerAction::OpenUrl, {}, url}); };
  opener_.reveal_item = [this](const std::filesystem::path& path, const Opener::RevealDone& done) {
    // `done` runs before reveal_item returns, on the caller's thread. record_opener has released
    // the mutex by then, so `done` may call the opener again.
    done(record_opener({OpenerAction::RevealItem, path, {}}));
  };
  notification_center_.check_bundle = [this] {
    std::lock_guard lock(services_mutex_);
    return notification_script_.bundle;
  };
  notification_center_.request_authorization = [this] {
    std::lock_guard lock(services_mutex_);
    // Counted whatever the scripted answer is, so refused requests show up too.
    ++authorization_requests_;
    return notification_script_.authorization;
  };
  notification_center_.post = [this](const std::string& summary, const std::string& body) {
    std::lock_guard lock(services_mutex_);
    // Only accepted notifications are recorded, unlike opener calls, which are kept even when they
    // fail.
    if (notification_script_.post) posted_.push_back({summary, body});
    return notification_script_.post;
  };
}

HeadlessShell::~HeadlessShell() {
  // Windows hold a reference to the shell: drop them on the UI thread before the loop stops.
  on_ui([this] { windows_.clear(); });
}

error::Result<void> HeadlessShell::record_opener(OpenerCall call) {
  std::lock_guard lock(services_mutex_);
  // Recorded before the failure is looked at, so a failed attempt still appears in opener_calls().
  opener_calls_.push_back(std::move(call));
  if (opener_failure_) return error::fail(error::AppError::other(*opener_failure_));
  return {};
}

// ---- Shell ----

int HeadlessShell::run(ShellHooks hooks) {
  start(std::move(hooks));
  return wait_for_exit();
}

bool HeadlessShell::is_ui_thread() const { return loop_->is_ui_thread(); }

void HeadlessShell::post(std::function<void()> job) { loop_->post(std::move(job)); }

std::shared_ptr<Window> HeadlessShell::get_window(std::string_view label) {
  assert_ui_thread("Shell::get_window");
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

ShellResult<std::shared_ptr<Window>> HeadlessShell::create_window(const WindowConfig& config) {
  assert_ui_thread("Shell::create_window");
  // The label is the window's key. A duplicate is refused and the existing window stays untouched.
  if (windows_.contains(config.label))
    return shell_fail(fmt::format("a window labelled `{}` already exists", config.label));
  auto window = std::make_shared<HeadlessWindow>(*this, config);
  windows_.emplace(config.label, window);
  return std::shared_ptr<Window>(window);
}

// A scripted failure is reported at once and records nothing. Otherwise success only means that
// the event is queued: it enters events_ when the UI loop reaches the job. events_ needs no lock
// because it is used on that thread alone.
ShellResult<void> HeadlessShell::emit(std::string_view event, std::string payload_json) {
  {
    std::lock_guard lock(services_mutex_);
    if (emit_failure_) return shell_fail(*emit_failure_);
  }
  loop_->post([this, event = std::string(event), payload = std::move(payload_json)]() mutable {
    events_.push_back({std::move(event), std::move(payload)});
  });
  return {};
}

ShellResult<std::filesystem::path> HeadlessShell::app_config_dir() const {
  // The scripted failure comes first, so the real folder is not looked up at all.
  if (options_.folder_failure) return shell_fail(*options_.folder_failure);
  return application_config_folder();
}

ShellResult<std::filesystem::path> HeadlessShell::app_data_dir() const {
  if (options_.folder_failure) return shell_fail(*options_.folder_failure);
  return application_data_folder();
}

std::vector<std::string> HeadlessShell::process_arguments() const { return options_.process_arguments; }

const Opener& HeadlessShell::opener() const { return opener_; }

const NotificationCenter& HeadlessShell::notification_center() const { return notification_center_; }

void HeadlessShell::exit(int status) { loop_->exit(status); }

// With a hook installed the decision is the hook's, and nothing here ends the loop; without one
// the shell exits with status 0.
void HeadlessShell::request_quit() {
  if (hooks_.on_quit_requested) {
    hooks_.on_quit_requested();
  } else {
    exit(0);
  }
}

// Starts no new process. The loop ends with status 0 as in an ordinary exit, so restart_requests()
// is what tells the two apart.
void HeadlessShell::restart() {
  {
    std::lock_guard lock(services_mutex_);
    ++restart_requests_;
  }
  loop_->exit(0);
}

// ---- driving ----

void HeadlessShell::start(ShellHooks hooks) {
  // One job does the whole start, in a fixed order: hooks, windows, setup, Ready. Setup can
  // therefore find the configured windows through get_window, and Ready is sent only after setup
  // succeeded. A window that cannot be created or a failed setup ends in a panic.
  loop_->post([this, hooks = std::move(hooks)]() mutable {
    hooks_ = std::move(hooks);
    for (const auto& config : options_.windows) {
      if (auto created = create_window(config); !created) logs::panic(created.error().message);
    }
    if (hooks_.setup) {
      if (auto outcome = hooks_.setup(); !outcome) logs::panic(setup_failure_text(outcome.error()));
    }
    if (hooks_.on_run_event) hooks_.on_run_event(Ready{});
  });
}

int HeadlessShell::wait_for_exit() { return loop_->wait_for_exit(); }

std::optional<std::string> HeadlessShell::panic_message() const { return loop_->panic_message(); }

std::future<Answer> HeadlessShell::post_message(std::string message_json) {
  // Shared because a responder can outlive this call. The future becomes ready only when the
  // queued answer job has run.
  auto answer = std::make_shared<std::promise<Answer>>();
  auto result = answer->get_future();
  // Set only on the UI thread while the handler runs: an answer given then was given inside it.
  auto in_handler = std::make_shared<std::atomic<bool>>(false);
  // The answer travels through the UI queue like a real one; the loop outlives late workers.
  const auto answer_to = [loop = loop_, tickets = tickets_, answer, in_handler](std::uint64_t) {
    // Captures the loop and the tickets but not `this`, so a late answer does not touch the shell.
    // The message number is ignored: the captured promise already ties the answer to its message.
    // Call a responder once only, as a promise accepts a single value.
    return Responder([loop, tickets, answer, in_handler](bool ok, std::string payload) {
      // Both conditions are needed: a worker may answer while the handler is still running, and a
      // later UI job may answer after it has returned. Neither counts as inside.
      const bool inside = loop->is_ui_thread() && in_handler->load();
      loop->post([tickets, answer, ok, payload = std::move(payload), inside]() mutable {
        Answer settled{ok, std::move(payload), inside, {}};
        // A payload that needs a ticket is moved into the tickets, and the answer carries the path
        // to fetch it by, with payload_json left empty.
        if (needs_ticket(settled.payload_json)) {
          settled.ticket_path = answer_path(tickets->keep(std::exchange(settled.payload_json, {})));
        }
        answer->set_value(std::move(settled));
      });
    });
  };
  loop_->post([this, text = std::move(message_json), answer_to, in_handler] {
    in_handler->store(true);
    // hooks_ is read when this job runs, not when the message was posted.
    receive_page_message(text, kPageToken, answer_to,
                         [this](InvokeRequest request) { deliver_request(hooks_.on_request, std::move(request)); });
    in_handler->store(false);
  });
  return result;
}

std::future<Answer> HeadlessShell::invoke(std::string command, InvokeBody body) {
  return post_message(encode_page_message(kPageToken, next_message_id_++, command, body));
}

// Must not be called on the UI thread: get() would block the very loop that has to settle the
// answer.
Answer HeadlessShell::invoke_and_wait(std::string command, std::string args_json) {
  Answer answer = invoke(std::move(command), JsonArgs{std::move(args_json)}).get();
  // Follows the ticket, so the caller finds the payload in payload_json either way. A ticket that
  // yields nothing gives an empty string.
  if (!answer.ticket_path.empty()) answer.payload_json = fetch_answer(answer.ticket_path).value_or("");
  return answer;
}

// nullopt when the path names no ticket. Tickets are kept and taken on the UI thread only, hence
// the hop.
std::optional<std::string> HeadlessShell::fetch_answer(std::string_view path) {
  return on_ui([&]() -> std::optional<std::string> {
    const auto ticket = ticket_of_path(path);
    return ticket ? tickets_->take(*ticket) : std::nullopt;
  });
}

void HeadlessShell::send_second_instance(SecondInstance launch) {
  loop_->post([this, launch = std::move(launch)] {
    // Without a hook the launch is dropped silently; it is not kept for later.
    if (hooks_.on_second_instance) hooks_.on_second_instance(launch);
  });
}

void HeadlessShell::send_run_event(RunEvent event) {
  loop_->post([this, event = std::move(event)] {
    if (hooks_.on_run_event) hooks_.on_run_event(event);
  });
}

// True only when the window was closed; an unknown label and a refused close both give false.
bool HeadlessShell::press_close_button(const std::string& label) {
  return on_ui([&] {
    auto found = windows_.find(label);
    if (found == windows_.end()) return false;
    // A handler may itself remove this window from the map. The copied pointer keeps it alive
    // during dispatch, and the erase goes by label because `found` may no longer be valid.
    auto window = found->second;
    if (window->dispatch(CloseRequested{}) == EventResponse::PreventClose) return false;
    windows_.erase(label);
    if (focused_label_ == label) focused_label_.clear();
    return true;
  });
}

void HeadlessShell::minimize(const std::string& label) {
  on_ui([&] {
    if (auto found = windows_.find(label); found != windows_.end()) found->second->minimize();
  });
}

void HeadlessShell::change_system_appearance(Appearance appearance) {
  on_ui([&] {
    // Set before the events go out, so a handler that asks for appearance() already sees the new
    // value.
    options_.system_appearance = appearance;
    // Copy: a handler may create or close windows.
    const auto windows = windows_;
    // Windows created by a handler get no event for this change, while one removed meanwhile still
    // does.
    for (const auto& [label, window] : windows) window->dispatch(AppearanceChanged{appearance});
  });
}

void HeadlessShell::set_window_failure(const std::string& label, WindowOp op, std::optional<std::string> message) {
  on_ui([&] {
    // An unknown label is ignored without notice.
    if (auto found = windows_.find(label); found != windows_.end()) found->second->set_failure(op, std::move(message));
  });
}

void HeadlessShell::set_emit_failure(std::optional<std::string> message) {
  std::lock_guard lock(services_mutex_);
  // Affects later emits only; events already queued are still recorded.
  emit_failure_ = std::move(message);
}

void HeadlessShell::set_opener_failure(std::optional<std::string> message) {
  std::lock_guard lock(services_mutex_);
  opener_failure_ = std::move(message);
}

void HeadlessShell::set_notification_script(NotificationScript script) {
  std::lock_guard lock(services_mutex_);
  // Replaces the whole script, but the recorded posts and the request count carry on.
  notification_script_ = std::move(script);
}

// ---- inspecting ----

std::optional<WindowSnapshot> HeadlessShell::window_snapshot(const std::string& label) {
  return on_ui([&]() -> std::optional<WindowSnapshot> {
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    return found->second->snapshot();
  });
}

std::vector<EmittedEvent> HeadlessShell::events() {
  return on_ui([&] { return events_; });
}

std::vector<EmittedEvent> HeadlessShell::events_named(std::string_view event) {
  std::vector<EmittedEvent> named;
  // events() returns a copy, so moving elements out of it leaves the record intact. The order of
  // emission is kept.
  for (auto& emitted : events()) {
    if (emitted.event == event) named.push_back(std::move(emitted));
  }
  return named;
}

std::vector<OpenerCall> HeadlessShell::opener_calls() const {
  std::lock_guard lock(services_mutex_);
  return opener_calls_;
}

std::vector<PostedNotification> HeadlessShell::posted_notifications() const {
  std::lock_guard lock(services_mutex_);
  return posted_;
}

std::size_t HeadlessShell::authorization_requests() const {
  std::lock_guard lock(services_mutex_);
  return authorization_requests_;
}

std::size_t HeadlessShell::restart_requests() const {
  std::lock_guard lock(services_mutex_);
  return restart_requests_;
}

void HeadlessShell::flush() {
  // The job is empty because only the wait matters: called from another thread, it returns once
  // the loop has worked through what was queued before.
  on_ui([] {});
}

// Aborts rather than returning an error, because the state behind these calls has no lock and a
// call from another thread would race with the UI loop. Being ordinary code and not assert(), the
// check also holds in builds with NDEBUG.
void HeadlessShell::assert_ui_thread(const char* operation) const {
  if (is_ui_thread()) return;
  std::fprintf(stderr, "headless shell: %s called off the UI thread\n", operation);
  std::abort();
}

}  // namespace tessellar::shell::headless
