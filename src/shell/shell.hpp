#pragma once

// The desktop shell as the core sees it. The one place where virtual dispatch is the right tool:
// the headless shell serves the tests, the GTK shell this machine, a Cocoa shell would serve macOS.
//
// Threads: the shell owns one UI thread (the event loop). Every `Window` call and every hook below
// runs on it; `post`, `emit`, `is_ui_thread` and `Responder` answers may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/notification_center.hpp"
#include "shell/opener.hpp"
#include "support/expected.hpp"

namespace tessellar::shell {

// A failure reported by the shell or the platform, with the shell's own text.
struct ShellError {
  std::string message;
};

template <class T>
using ShellResult = support::Expected<T, ShellError>;

inline tl::unexpected<ShellError> shell_fail(std::string message) {
  return tl::unexpected<ShellError>(ShellError{std::move(message)});
}

// ---- geometry (global desktop coordinates) ----

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Logical points: physical pixels divided by the monitor's scale factor.
struct LogicalPosition {
  double x = 0;
  double y = 0;
};

using Position = std::variant<PhysicalPosition, LogicalPosition>;

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

PhysicalPosition to_physical(LogicalPosition position, double scale_factor);
LogicalPosition to_logical(PhysicalPosition position, double scale_factor);

// ---- theme ----

// The window's current appearance as the operating system draws it.
enum class Appearance { Light, Dark };

// What the window frame is told to use.
enum class NativeTheme { FollowSystem, Light, Dark };

// ---- windows ----

// The options a window is created with (the compiled configuration's window record, or a window
// that the front end opens at run time). Sizes are logical points.
struct WindowConfig {
  std::string label;
  std::string url;  // an application page, served by the application's URL scheme
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
};

// The user pressed the close button. Handlers answer whether the window stays open.
struct CloseRequested {};

// The operating system's appearance for this window changed.
struct AppearanceChanged {
  Appearance appearance = Appearance::Light;
};

using WindowEvent = std::variant<CloseRequested, AppearanceChanged>;

enum class EventResponse { Default, PreventClose };

class Window;

// Runs on the UI thread. For a close request the window closes unless some handler answers
// PreventClose; for every other event the answer is ignored.
using WindowEventHandler = std::function<EventResponse(Window& window, const WindowEvent& event)>;

// One window of the application. All calls run on the UI thread.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual ShellResult<void> show() = 0;
  virtual ShellResult<void> hide() = 0;
  virtual ShellResult<void> unminimize() = 0;
  virtual ShellResult<void> set_focus() = 0;
  virtual ShellResult<bool> is_visible() const = 0;

  // The outer position of the frame, in physical pixels.
  virtual ShellResult<PhysicalPosition> outer_position() const = 0;
  virtual ShellResult<void> set_outer_position(Position position) = 0;
  // The scale factor of the monitor the window is on.
  virtual ShellResult<double> scale_factor() const = 0;
  virtual ShellResult<std::vector<Monitor>> available_monitors() const = 0;

  virtual ShellResult<Appearance> appearance() const = 0;
  virtual ShellResult<void> set_native_theme(NativeTheme theme) = 0;

  // Handlers stay for the window's life and run in the order they were added.
  virtual void add_event_handler(WindowEventHandler handler) = 0;

 protected:
  Window() = default;
  Window(const Window&) = default;
  Window& operator=(const Window&) = default;
};

// ---- application events and hooks ----

// A second launch handed over by the single-instance service: its argument list (program path
// first) and the working folder it was started in.
struct SecondInstance {
  std::vector<std::string> argv;
  std::string cwd;
};

// The event loop is running and the set-up step has succeeded.
struct Ready {};

// The user asked for the running application again (Dock icon, launcher).
struct Reopen {
  bool has_visible_windows = false;
};

// The operating system asks the application to open files, as URLs ("file:///…").
struct FilesOpened {
  std::vector<std::string> urls;
};

using RunEvent = std::variant<Ready, Reopen, FilesOpened>;

// What the application gives the shell before its loop runs. Every hook runs on the UI thread.
struct ShellHooks {
  // Runs once when the loop is ready, right after the windows of the compiled configuration were
  // created. An error text makes the shell raise a panic naming the failed set-up with that text.
  std::function<support::Expected<void, std::string>()> setup;
  // The application's bridge handler (see bridge.hpp).
  RequestHandler on_request;
  std::function<void(const SecondInstance&)> on_second_instance;
  std::function<void(const RunEvent&)> on_run_event;
  // The user or the system asks the application to quit (the menu's Quit, the page, SIGTERM,
  // SIGINT); the application ends the loop with `exit` when it has stopped its work. Without
  // it the loop ends at once.
  std::function<void()> on_quit_requested;
};

// ---- the shell ----

// The panic message of a failed set-up step, carrying the step's error text.
std::string setup_failure_text(std::string_view error);

// The exit status of a run that ended in a panic.
inline constexpr int kPanicExitStatus = 101;

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs the event loop until `exit`, and answers the exit status; blocks, call it once. A failed
  // set-up step raises a panic with `setup_failure_text`; a panic escaping any UI-thread job ends
  // the loop with status 101.
  virtual int run(ShellHooks hooks) = 0;

  // Any thread. Whether the caller is the shell's UI thread.
  virtual bool is_ui_thread() const = 0;
  // Any thread. Queues `job` for the UI thread; jobs run in the order they were posted, drained
  // by one idle callback shared with answers and events, every job waiting before the events.
  virtual void post(std::function<void()> job) = 0;

  // UI thread. The window with this label, or null.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // UI thread. Creates a window; a label in use is refused.
  virtual ShellResult<std::shared_ptr<Window>> create_window(const WindowConfig& config) = 0;

  // Any thread. Sends the event with its JSON payload (text) to every window that listens for it;
  // delivered on the UI thread in the order emitted, in slices between which the loop serves
  // input, drawing and answers.
  virtual ShellResult<void> emit(std::string_view event, std::string payload_json) = 0;

  // The per-application configuration folder (holds settings.json) and data folder (holds
  // data/tessellar.db). Not created.
  virtual ShellResult<std::filesystem::path> app_config_dir() const = 0;
  virtual ShellResult<std::filesystem::path> app_data_dir() const = 0;

  // The process's own command line as texts (arguments that are not UTF-8 are left out).
  virtual std::vector<std::string> process_arguments() const = 0;

  virtual const Opener& opener() const = 0;
  virtual const NotificationCenter& notification_center() const = 0;

  // Any thread. Ends the event loop; `run` answers `status`.
  virtual void exit(int status) = 0;
  // Any thread. Ends the loop and starts the program again with the same arguments.
  virtual void restart() = 0;
  // UI thread. Hands a quit request to ShellHooks::on_quit_requested, or ends the loop with
  // status 0 when the application gave none.
  virtual void request_quit() = 0;

 protected:
  Shell() = default;
  Shell(const Shell&) = default;
  Shell& operator=(const Shell&) = default;
};

}  // namespace tessellar::shell
