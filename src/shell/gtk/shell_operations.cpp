/*
 * Maps the text key of a page's call to a handler and runs it with the decoded arguments. The
 * entry point looks the key up, parses the body into a JSON object and passes both to the handler
 * in a Call, whose helpers read arguments, find the target window and answer. Small wrappers build
 * handlers for window actions, updater steps and work that may block. Handlers that finish later
 * copy the responder and the data they need, because the Call refers to locals of the entry point.
 */
#include "shell/gtk/shell_operations.hpp"

#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "logs/logger.hpp"
#include "shell/gtk/desktop_services.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/page_protocol.hpp"
#include "shell/updater/updater_operations.hpp"
#include "support/expected.hpp"
#include "support/json_text.hpp"
#include "support/text.hpp"
#include "support/worker_pool.hpp"

namespace tessellar::shell::gtk {
namespace {

using json = support::Json;

// What one handler gets to work with. All members are references and args belongs to
// run_shell_operation, so a Call is good only until the handler returns; work that goes on later
// must copy what it uses.
struct Call {
  GtkShell& shell;
  GtkShellWindow& caller;
  const json& args;
  Responder& responder;

  // A missing key and a value that is not a string both read as empty text, so a handler cannot
  // tell them apart from an empty string. It does not throw on a wrong type, unlike the value()
  // reads elsewhere in these handlers.
  std::string text(const char* key) const {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  void answer(const json& value) const { responder.resolve(support::dump_compact(value)); }
  void refuse(std::string_view reason) const { responder.reject_text(reason); }

  // The window the operation is about: `label` when given, else the caller; none when the
  // label is not a text, which must never stand for the caller.
  std::shared_ptr<GtkShellWindow> target() const {
    // With {"label": 5} this returns null and on_window refuses the call with "window not found",
    // rather than acting on the calling window.
    if (auto it = args.find("label"); it != args.end() && !it->is_string()) return nullptr;
    const std::string label = text("label");
    // An empty label counts as no label. The caller's own label is settled here without a search
    // through the shell's windows.
    if (label.empty() || label == caller.label()) return caller.shared_from_this();
    return shell.find_window(label);
  }
};

json monitor_json(const Monitor& m) {
  return {{"name", m.name},
          {"position", {{"x", m.position.x}, {"y", m.position.y}}},
          {"size", {{"width", m.size.width}, {"height", m.size.height}}},
          {"scaleFactor", m.scale_factor}};
}

json size_json(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }
json position_json(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }

// Gives nothing for a missing or non-numeric option, so the caller picks the default. The number
// is read as a double and cut toward zero: 640.9 becomes 640.
std::optional<int> number_option(const json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || !it->is_number()) return std::nullopt;
  return static_cast<int>(it->get<double>());
}

// Only a real JSON boolean counts; 1 or "true" gives the fallback.
bool flag_option(const json& options, const char* key, bool fallback) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// The label passes when the search finds no character outside the set: "main-2" passes, "main 2"
// fails at the space. The empty label needs its own test because the search would find nothing
// wrong in it.
bool valid_label(std::string_view label) {
  return !label.empty() &&
         label.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/:_") ==
             std::string_view::npos;
}

void create_webview_window(const Call& call) {
  // If options is not an object, or label, url or title has the wrong type, value() throws and
  // run_shell_operation turns the exception into the refusal. Wrong types in the numbers and flags
  // below fall back to defaults instead.
  const json options = call.args.value("options", json::object());
  WindowRecord record;
  record.label = options.value("label", "");
  if (!valid_label(record.label)) return call.refuse("invalid window label");
  // Labels are the key by which windows are found and events addressed, so a duplicate is refused
  // before anything is opened.
  if (call.shell.find_window(record.label))
    return call.refuse("a window with label `" + record.label + "` already exists");
  record.url = options.value("url", "index.html");
  record.title = options.value("title", "");
  record.width = number_option(options, "width").value_or(800);
  record.height = number_option(options, "height").value_or(600);
  // The minimum sizes stay unset when not given, while width and height get a default.
  record.min_width = number_option(options, "minWidth");
  record.min_height = number_option(options, "minHeight");
  record.resizable = flag_option(options, "resizable", true);
  record.center = flag_option(options, "center", false);
  record.visible = flag_option(options, "visible", true);
  record.focus = flag_option(options, "focus", true);
  record.decorations = flag_option(options, "decorations", true);
  auto created = call.shell.open_window(record);
  if (!created) return call.refuse(created.error().message);
  call.answer(nullptr);
}

using Operation = std::function<void(const Call&)>;

// A window action the page's call only starts: it answers nothing, whatever the window did.
json answered_nothing(const ShellResult<void>& done) {
  support::drop_result(done, "the page's window calls answer null, done or not");
  return json();
}

// A window operation on the target window; a target that does not exist refuses the call.
Operation on_window(std::function<json(GtkShellWindow&)> body) {
  return [body = std::move(body)](const Call& call) {
    // The shared pointer keeps the window object alive until the answer is sent, even if the body
    // closes that window.
    auto window = call.target();
    if (!window) return call.refuse("window not found");
    // The body runs first and its return value is the answer; a null JSON value means there is
    // nothing to report.
    call.answer(body(*window));
  };
}

// An updater operation; it answers off the UI thread and sends its progress to the caller only.
Operation on_updater(updater::UpdaterOperation operation) {
  return [operation](const Call& call) {
    GtkShell* shell = &call.shell;
    // Progress may arrive after this handler has returned, so the closure holds the shell's
    // address and a copy of the label, not the Call. The shell must outlive the operation.
    auto to_caller = [shell, caller = call.caller.label()](const std::string& event, std::string payload) {
      shell->deliver_event(event, std::move(payload), caller);
    };
    operation(call.shell.updater(), call.args, to_caller, call.responder);
  };
}

// An operation that asks the desktop's services and may wait for them: it runs on the worker
// pool and answers from there, so the UI thread never waits for the session bus.
Operation off_the_ui_thread(std::function<json(const json& args)> body) {
  return [body = std::move(body)](const Call& c) {
    // The arguments and the responder are copied into the job because it can run after the Call is
    // gone. The catch in run_shell_operation does not cover the job, so a body should not rely on
    // it for arguments of the wrong type.
    support::WorkerPool::shared().submit([body, args = c.args, responder = c.responder]() mutable {
      responder.resolve(support::dump_compact(body(args)));
    });
  };
}

const std::map<std::string, Operation, std::less<>>& operations() {
  // Built once, on first use, and deliberately not destroyed, so no exit-time destructor can pull
  // the table from under a late call. The transparent comparator lets a string_view key be looked
  // up without building a string.
  static const auto& table = *new std::map<std::string, Operation, std::less<>>{
      {"plugin:event|listen",
       [](const Call& c) {
         // Listening is recorded on the calling window; a label argument has no effect here or in
         // unlisten.
         c.caller.listen(c.text("event"));
         c.answer(nullptr);
       }},
      {"plugin:event|unlisten",
       [](const Call& c) {
         c.caller.unlisten(c.text("event"));
         c.answer(nullptr);
       }},
      {"plugin:event|emit",
       [](const Call& c) {
         // A call without a payload delivers the JSON text null. No target label is passed, unlike
         // in emit_to.
         c.shell.deliver_event(c.text("event"), support::dump_compact(c.args.value("payload", json())));
         c.answer(nullptr);
       }},
      {"plugin:event|emit_to",
       [](const Call& c) {
         auto target = c.args.value("target", json());
         // The target may be a plain label or an object holding one: "main" and {"label": "main"}
         // both give main. An object without a label, or a target of another type, gives an empty
         // label.
         std::string label = target.is_string()   ? target.get<std::string>()
                             : target.is_object() ? target.value("label", "")
                                                  : std::string();
         c.shell.deliver_event(c.text("event"), support::dump_compact(c.args.value("payload", json())),
                               std::move(label));
         c.answer(nullptr);
       }},
      {"plugin:window|get_all_windows",
       [](const Call& c) {
         json labels = json::array();
         for (const auto& window : c.shell.windows()) labels.push_back(window->label());
         c.answer(labels);
       }},
      {"plugin:webview|get_all_webviews",
       [](const Call& c) {
         json labels = json::array();
         // Each window has one web view, so the web view list is the list of window labels.
         for (const auto& window : c.shell.windows()) labels.push_back(window->label());
         c.answer(labels);
       }},
      {"plugin:webview|create_webview_window", create_webview_window},
      {"plugin:window|show", on_window([](GtkShellWindow& w) { return answered_nothing(w.show()); })},
      {"plugin:window|hide", on_window([](GtkShellWindow& w) { return answered_nothing(w.hide()); })},
      {"plugin:window|unminimize", on_window([](GtkShellWindow& w) { return answered_nothing(w.unminimize()); })},
      {"plugin:window|set_focus", on_window([](GtkShellWindow& w) { return answered_nothing(w.set_focus()); })},
      {"plugin:window|minimize", on_window([](GtkShellWindow& w) { return w.minimize(), json(); })},
      {"plugin:window|toggle_maximize", on_window([](GtkShellWindow& w) { return w.toggle_maximize(), json(); })},
      {"plugin:window|internal_toggle_maximize",
       on_window([](GtkShellWindow& w) { return w.toggle_maximize(), json(); })},
      {"plugin:window|close", on_window([](GtkShellWindow& w) { return w.request_close(), json(); })},
      {"plugin:window|start_dragging", on_window([](GtkShellWindow& w) { return w.start_dragging(), json(); })},
      {"plugin:window|is_maximized", on_window([](GtkShellWindow& w) { return json(w.is_maximized()); })},
      {"plugin:window|is_minimized", on_window([](GtkShellWindow& w) { return json(w.is_minimized()); })},
      {"plugin:window|is_focused", on_window([](GtkShellWindow& w) { return json(w.is_focused()); })},
      {"plugin:window|is_visible", on_window([](GtkShellWindow& w) { return json(w.is_visible().value_or(false)); })},
      {"plugin:window|title", on_window([](GtkShellWindow& w) { return json(w.title()); })},
      {"plugin:window|scale_factor", on_window([](GtkShellWindow& w) { return json(w.scale_factor().value_or(1.0)); })},
      {"plugin:window|inner_size", on_window([](GtkShellWindow& w) { return size_json(w.inner_size()); })},
      {"plugin:window|outer_size", on_window([](GtkShellWindow& w) { return size_json(w.outer_size()); })},
      {"plugin:window|inner_position", on_window([](GtkShellWindow& w) { return position_json(w.inner_position()); })},
      {"plugin:window|outer_position",
       on_window([](GtkShellWindow& w) { return position_json(w.outer_position().value_or(PhysicalPosition{})); })},
      {"plugin:window|theme", on_window([](GtkShellWindow& w) {
         // An appearance that cannot be read is reported as light.
         return json(w.appearance().value_or(Appearance::Light) == Appearance::Dark ? "dark" : "light");
       })},
      {"plugin:window|current_monitor", on_window([](GtkShellWindow& w) {
         auto monitor = w.current_monitor();
         return monitor ? monitor_json(*monitor) : json();
       })},
      {"plugin:window|primary_monitor", on_window([](GtkShellWindow& w) {
         // The first monitor in the list stands for the primary one. A failed query or an empty
         // list answers null.
         auto monitors = w.available_monitors();
         return monitors && !monitors->empty() ? monitor_json(monitors->front()) : json();
       })},
      {"plugin:window|available_monitors", on_window([](GtkShellWindow& w) {
         json list = json::array();
         // A failed query answers an empty array, not a refusal.
         for (const auto& m : w.available_monitors().value_or(std::vector<Monitor>{})) list.push_back(monitor_json(m));
         return list;
       })},
      {"plugin:window|set_title",
       [](const Call& c) {
         auto window = c.target();
         if (!window) return c.refuse("window not found");
         // The text in value wins over title; when both are missing or empty the title is set to
         // empty.
         window->set_title(c.text("value").empty() ? c.text("title") : c.text("value"));
         c.answer(nullptr);
       }},
      {"plugin:opener|open_url",
       [](const Call& c) {
         const std::string url = c.text("url");
         // The grants are checked against this very URL before it reaches the desktop's handler,
         // so the order of these two lines matters.
         if (auto refusal = opener_url_refusal(c.shell.context().grants, url)) return c.refuse(*refusal);
         if (auto opened = open_url_with_default_handler(url); !opened) return c.refuse(opened.error().message);
         c.answer(nullptr);
       }},
      {"plugin:opener|reveal_item_in_dir",
       [](const Call& c) {
         // The result comes through a callback, which therefore owns a copy of the responder. It
         // must answer on both paths, or the page's call would stay pending.
         c.shell.opener().reveal_item(c.text("path"), [responder = c.responder](error::Result<void> revealed) mutable {
           if (!revealed) return responder.reject_text(revealed.error().detail);
           responder.resolve("null");
         });
       }},
      {"plugin:notification|is_permission_granted",
       off_the_ui_thread([](const json&) { return json(notification_server_available()); })},
      {"plugin:notification|request_permission",
       off_the_ui_thread([](const json&) { return json(notification_server_available() ? "granted" : "denied"); })},
      {"plugin:notification|permission_state",
       off_the_ui_thread([](const json&) { return json(notification_server_available() ? "granted" : "denied"); })},
      {"plugin:notification|notify",
       [](const Call& c) {
         // The fields may be nested or flat: {"options": {"title": "A"}} and {"title": "A"} both
         // give the title A.
         const auto options = c.args.value("options", c.args);
         // Title and body are read in the capture list, before the job is queued, so a wrong type
         // still throws inside the try of run_shell_operation. The notification center is held by
         // reference and must outlive the job.
         support::WorkerPool::shared().submit([&center = c.shell.notification_center(),
                                               title = options.value("title", ""), body = options.value("body", ""),
                                               responder = c.responder]() mutable {
           auto posted = center.post(title, body);
           if (!posted) return responder.reject_text(posted.error());
           responder.resolve("null");
         });
       }},
      {"plugin:process|exit",
       [](const Call& c) {
         // The answer goes first, since once the quit is requested the page may no longer be there
         // to receive it. The restart below keeps the same order.
         c.answer(nullptr);
         c.shell.request_quit();
       }},
      {"plugin:process|restart",
       [](const Call& c) {
         c.answer(nullptr);
         c.shell.restart();
       }},
      {"plugin:app|version", [](const Call& c) { c.answer(c.shell.context().package.version_text); }},
      {"plugin:app|name", [](const Call& c) { c.answer(c.shell.context().package.name); }},
      {"plugin:app|identifier", [](const Call& c) { c.answer(c.shell.context().config.identifier); }},
      {"plugin:app|supports_multiple_windows", [](const Call& c) { c.answer(true); }},
      {"plugin:log|log",
       [](const Call& c) {
         const int level = c.args.value("level", 3);
         // Clamping keeps the cast within 1 to 5: a level of 0 becomes 1 and 9 becomes 5. A
         // missing level counts as 3.
         const auto clamped = static_cast<logs::Level>(std::clamp(level, 1, 5));
         logs::write(clamped, "webview", c.text("message"));
         c.answer(nullptr);
       }},
      {"plugin:updater|check", on_updater(updater::check_operation)},
      {"plugin:updater|download_and_install", on_updater(updater::download_and_install_operation)},
      {"plugin:updater|download", on_updater(updater::unused_step_operation)},
      {"plugin:updater|install", on_updater(updater::unused_step_operation)},
      {"plugin:resources|close", on_updater(updater::close_resource_operation)},
  };
  return table;
}

}  // namespace

void run_shell_operation(GtkShell& shell, GtkShellWindow& caller, std::string_view key, const InvokeBody& body,
                         Responder responder) {
  auto it = operations().find(key);
  if (it == operations().end()) {
    responder.reject_text(command_not_found_text(key));
    return;
  }
  // Handlers can count on an object, which value() requires. A body that is not JsonArgs, or JSON
  // that is not an object, such as [1, 2], leaves it empty, so each argument then reads as
  // missing.
  json args = json::object();
  if (const auto* text = std::get_if<JsonArgs>(&body)) {
    // Read as strictly as the core's commands read theirs; the reader's refusal is the answer.
    auto parsed = support::parse_json(text->text);
    if (!parsed) return responder.reject_text(parsed.error());
    if (parsed->is_object()) args = std::move(*parsed);
  }
  try {
    it->second(Call{shell, caller, args, responder});
  } catch (const json::exception& e) {
    // A page that sends an argument of the wrong type gets the reader's text back.
    if (!responder.answered()) responder.reject_text(e.what());
  }
}

}  // namespace tessellar::shell::gtk
