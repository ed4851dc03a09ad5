#include "shell/gtk/gtk_shell.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <nlohmann/json.hpp>

#include "logs/logger.hpp"
#include "logs/panic_hook.hpp"
#include "shell/answer_tickets.hpp"
#include "shell/app_folders.hpp"
#include "shell/assets/asset_request.hpp"
#include "shell/gtk/desktop_services.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/scheme_response.hpp"
#include "shell/gtk/shell_operations.hpp"
#include "shell/paced_emission.hpp"
#include "shell/page_protocol.hpp"
#include "shell/platform/gpu_render_node.hpp"
#include "support/app_locations.hpp"
#include "support/expected.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"

namespace tessellar::shell::gtk {
namespace {

constexpr std::string_view kProductTitle = "Tessellar Studio";
// Events handed to the pages per turn of the loop: a flood reaches them in slices this big.
constexpr std::size_t kEventsPerTurn = 512;

std::string label_payload(const std::string& label) { return nlohmann::json{{"label", label}}.dump(); }

bool prefers_dark(const char* theme_name) {
  if (theme_name == nullptr) return false;
  return support::to_ascii_lower(theme_name).find("dark") != std::string::npos;
}

// A ticketed answer is served to the window that was given its ticket, and to no other.
void serve_answer(const GtkShell& shell, WebKitURISchemeRequest* request, std::string_view ticket) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::optional<std::string> answer;
  for (const auto& window : shell.windows()) {
    if (window->web_view() == view) answer = window->take_answer(ticket);
  }
  finish_with_answer(request, std::move(answer));
}

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* shell = static_cast<const GtkShell*>(data);
  GError* parse_error = nullptr;
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, &parse_error);
  const bool our_host = uri != nullptr && g_strcmp0(g_uri_get_host(uri), "localhost") == 0;
  const std::string path = uri != nullptr ? g_uri_get_path(uri) : "";
  if (uri != nullptr) g_uri_unref(uri);
  g_clear_error(&parse_error);
  if (const auto ticket = ticket_of_path(path); our_host && ticket) return serve_answer(*shell, request, *ticket);
  auto served = our_host ? serve_request(shell->context().assets, path)
                         : error::Result<ServedAsset>(error::fail(error::AppError::other("not found")));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().detail.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish_with_body(request, std::move(served->body), served->content_type);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  auto main = shell->find_window("main");
  return main ? main->web_view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductTitle).c_str());
  webkit_application_info_set_version(info, 0, 4, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// Without the hand-over a second launch opens a window of its own, which beats not starting.
void start_without_handover(std::string_view reason) {
  logs::warn("lifecycle", "single instance: {}; starting without the hand-over", reason);
}

}  // namespace

GtkShell::GtkShell(AppContext context, std::vector<std::string> argv, std::unique_ptr<SingleInstanceListener> listener)
    : context_(std::move(context)),
      argv_(std::move(argv)),
      listener_(std::move(listener)),
      ui_thread_(std::this_thread::get_id()),
      opener_(make_desktop_opener()),
      notifications_(make_libnotify_center(std::string(kProductTitle))),
      queue_(kEventsPerTurn) {
  // WebDriver starts the program with the inspector server address in the environment.
  automation_ = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  gpu_compositing_ = platform::has_gpu_render_node("/dev/dri");
}

GtkShell::~GtkShell() {
  windows_.clear();
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

bool GtkShell::is_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

void GtkShell::post(std::function<void()> job) {
  if (queue_.push_job(std::move(job))) schedule_turn();
}

void GtkShell::schedule_turn() {
  // Below input and drawing: the loop serves those between two turns.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer self) -> gboolean {
        return static_cast<GtkShell*>(self)->run_turn() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      this, nullptr);
}

bool GtkShell::run_turn() {
  auto turn = queue_.take_turn();
  for (auto& job : turn.jobs) job();
  for (const auto& event : turn.events) {
    for (const auto& [label, window] : windows_) {
      if (event.target && *event.target != label) continue;
      if (window->listens_for(event.name)) window->queue_event(event.name, event.payload_json);
    }
  }
  // One evaluation per page and turn at most, carrying this turn's answers and events.
  for (const auto& [label, window] : windows_) window->send_batch();
  // A page with a full batch waiting behind the one it parses gets no more until it took that:
  // the backlog then waits in the queue, which paces its emitters.
  if (any_window_backlogged()) return queue_.hold_events();
  return turn.more;
}

bool GtkShell::any_window_backlogged() const {
  return std::any_of(windows_.begin(), windows_.end(), [](const auto& entry) { return entry.second->backlogged(); });
}

void GtkShell::resume_events() {
  if (!any_window_backlogged() && queue_.release_events()) schedule_turn();
}

void GtkShell::register_scheme() {
  // The base folders as the core resolves them, a relative XDG value ignored; GLib's would take
  // it, below whatever folder the program was started from.
  const std::filesystem::path home = g_get_home_dir();
  auto data = adopt_gobject(
      webkit_website_data_manager_new("base-data-directory", support::web_view_data_folder(home).c_str(),
                                      "base-cache-directory", support::web_view_cache_folder(home).c_str(), nullptr));
  web_context_ = webkit_web_context_new_with_website_data_manager(data.get());
  webkit_web_context_set_automation_allowed(web_context_, automation_);
  if (automation_) g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), serve_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

int GtkShell::run(ShellHooks hooks) {
  hooks_ = std::move(hooks);
  // The window's class (X11) and application id (Wayland) are the identifier, as the desktop
  // entry's StartupWMClass and file name say, so the desktop shows the entry's name and icon.
  g_set_prgname(context_.config.identifier.c_str());
  g_set_application_name(std::string(kProductTitle).c_str());
  // GTK gets no command line: the program's arguments are template paths, not GTK options.
  if (!gtk_init_check(nullptr, nullptr)) {
    logs::error("app", "cannot open a display");
    return 1;
  }
  // After the start-up, which sets it from the program name with a capital (the hidden leader
  // window keeps that one); before the first window.
  gdk_set_program_class(context_.config.identifier.c_str());
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  initial_prefer_dark_ = prefer_dark != FALSE;
  g_signal_connect_swapped(settings, "notify::gtk-theme-name",
                           G_CALLBACK(+[](GtkShell* shell) { shell->on_theme_name_changed(); }), this);
  // The web engine's classes initialise before the portal's bus connection starts on a GLib
  // worker thread, and the socket address types that connection registers exist already: the
  // two registering types at once could each wait for the other's lock and hang the start.
  g_type_ensure(G_TYPE_PROXY_ADDRESS);
  register_scheme();
  color_scheme_ = std::make_unique<ColorSchemePortal>([this] { on_theme_name_changed(); });
  // A session ending or Ctrl+C quits as the menu does: running tasks are stopped first.
  for (const int number : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        number,
        +[](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->request_quit();
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  try {
    for (const auto& record : context_.config.windows) {
      if (!record.create) continue;
      if (auto created = open_window(record); !created) {
        logs::panic("creating the window `" + record.label + "` failed: " + created.error().message);
      }
    }
    if (hooks_.setup) {
      if (auto done = hooks_.setup(); !done) logs::panic(setup_failure_text(done.error()));
    }
  } catch (const logs::Panic&) {
    // Reported by the crash hook when raised; start-up ends with the panic status.
    windows_.clear();
    return kPanicExitStatus;
  }
  if (hooks_.on_run_event) hooks_.on_run_event(Ready{});
  gtk_main();

  color_scheme_.reset();
  windows_.clear();
  if (restart_requested_) {
    if (listener_) listener_->close();
    logs::flush();
    std::vector<char*> args;
    for (auto& arg : argv_) args.push_back(arg.data());
    args.push_back(nullptr);
    execv(install_target_.path.c_str(), args.data());
    logs::error("app", "restart failed: {}", std::strerror(errno));
    return 1;
  }
  return exit_status_;
}

ShellResult<std::shared_ptr<GtkShellWindow>> GtkShell::open_window(const WindowRecord& record) {
  if (windows_.count(record.label) > 0) return shell_fail("a window with label `" + record.label + "` already exists");
  auto window = std::make_shared<GtkShellWindow>(*this, record);
  windows_.emplace(record.label, window);
  std::string url = record.url;
  if (url.find("://") == std::string::npos) {
    url = std::string(kOrigin) + (url.starts_with('/') ? "" : "/") + url;
  }
  window->start(url);
  if (record.visible) {
    support::drop_result(window->show(), "a GTK window shows without fail");
    if (record.focus) support::drop_result(window->set_focus(), "a window shown just now takes the focus");
  }
  deliver_event(std::string(kWindowCreatedEvent), label_payload(record.label));
  return window;
}

std::shared_ptr<Window> GtkShell::get_window(std::string_view label) { return find_window(label); }

std::shared_ptr<GtkShellWindow> GtkShell::find_window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<GtkShellWindow>> GtkShell::windows() const {
  std::vector<std::shared_ptr<GtkShellWindow>> list;
  for (const auto& [label, window] : windows_) list.push_back(window);
  return list;
}

ShellResult<std::shared_ptr<Window>> GtkShell::create_window(const WindowConfig& config) {
  WindowRecord record;
  record.label = config.label;
  record.url = config.url;
  record.title = config.title;
  record.width = static_cast<int>(config.width);
  record.height = static_cast<int>(config.height);
  if (config.min_width) record.min_width = static_cast<int>(*config.min_width);
  if (config.min_height) record.min_height = static_cast<int>(*config.min_height);
  record.visible = config.visible;
  record.resizable = config.resizable;
  record.decorations = config.decorations;
  record.transparent = config.transparent;
  auto created = open_window(record);
  if (!created) return tl::unexpected(created.error());
  return std::shared_ptr<Window>(*created);
}

void GtkShell::forget_window(const std::string& label) {
  if (windows_.erase(label) == 0) return;
  refresh_listened();
  resume_events();
  deliver_event(std::string(kWindowDestroyedEvent), label_payload(label));
  if (windows_.empty()) gtk_main_quit();
}

ShellResult<void> GtkShell::emit(std::string_view event, std::string payload_json) {
  deliver_event(std::string(event), std::move(payload_json));
  return {};
}

void GtkShell::deliver_event(std::string event, std::string payload_json, std::optional<std::string> target) {
  {
    std::lock_guard lock(listened_mutex_);
    if (!listened_.contains(event)) return;
  }
  UiQueue::Event queued{std::move(event), std::move(payload_json), std::move(target)};
  // A thread that floods the pages waits for them; the UI thread, which drains the queue, never.
  const bool scheduled = emissions_paced() && !is_ui_thread()
                             ? queue_.push_event_paced(std::move(queued), support::timings().event_backlog_wait)
                             : queue_.push_event(std::move(queued));
  if (scheduled) schedule_turn();
}

void GtkShell::refresh_listened() {
  std::set<std::string, std::less<>> now;
  for (const auto& [label, window] : windows_) {
    if (!window->destroyed()) now.insert(window->listened().begin(), window->listened().end());
  }
  std::lock_guard lock(listened_mutex_);
  listened_.swap(now);
}

ShellResult<std::filesystem::path> GtkShell::app_config_dir() const { return application_config_folder(); }

ShellResult<std::filesystem::path> GtkShell::app_data_dir() const { return application_data_folder(); }

void GtkShell::exit(int status) {
  post([this, status] {
    exit_status_ = status;
    gtk_main_quit();
  });
}

void GtkShell::request_quit() {
  if (hooks_.on_quit_requested) {
    hooks_.on_quit_requested();
  } else {
    exit(0);
  }
}

void GtkShell::restart() {
  post([this] {
    restart_requested_ = true;
    gtk_main_quit();
  });
}

Appearance GtkShell::system_appearance() const {
  if (const auto preferred = color_scheme_ ? color_scheme_->preference() : std::nullopt) return *preferred;
  gchar* theme_name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme_name, nullptr);
  const bool dark = prefers_dark(theme_name) || initial_prefer_dark_;
  g_free(theme_name);
  return dark ? Appearance::Dark : Appearance::Light;
}

void GtkShell::apply_native_theme(NativeTheme theme) {
  const gboolean dark =
      theme == NativeTheme::Dark || (theme == NativeTheme::FollowSystem && system_appearance() == Appearance::Dark);
  GtkSettings* settings = gtk_settings_get_default();
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  // GTK reloads its whole theme on every set, even of the value it has (tens of milliseconds
  // before the first window shows).
  if ((current != FALSE) != (dark != FALSE)) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  }
}

void GtkShell::on_theme_name_changed() {
  const Appearance appearance = system_appearance();
  for (const auto& window : windows()) window->notify_appearance(appearance);
}

void GtkShell::take_second_launch(const Handover& handover) {
  startup_id_ = handover.startup_id;
  if (hooks_.on_second_instance) hooks_.on_second_instance({handover.argv, handover.cwd});
  // No window took it: the launcher still waits for its busy cursor to end.
  if (const std::string left = take_startup_id(); !left.empty()) gdk_notify_startup_complete_with_id(left.c_str());
}

namespace {

// Without a usable runtime folder the socket lives in a folder of the application's that no other
// user can make: its data, state or cache folder.
support::Expected<InstanceAddress, std::string> instance_address(const std::string& identifier) {
  return single_instance_address(identifier, instance_socket_folders());
}

// The startup id the launcher gave this process: a Wayland activation token, else an X11 startup
// notification id.
std::string launch_startup_id() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

LaunchRole claim_launch(const std::string& identifier, const std::vector<std::string>& argv) {
  const auto address = instance_address(identifier);
  if (!address) return {std::nullopt, nullptr, address.error()};
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  auto claim = claim_instance(*address, Handover{argv, cwd.string(), launch_startup_id()});
  switch (claim.outcome) {
    case HandoverOutcome::Delivered: return {EXIT_SUCCESS, nullptr, {}};
    case HandoverOutcome::Unanswered:
      fmt::print(stderr, "{} is already running but did not take this launch within {} ms.\n", kProductTitle,
                 support::timings().single_instance_answer_limit.count());
      return {EXIT_FAILURE, nullptr, {}};
    case HandoverOutcome::NoInstance: break;
  }
  return {std::nullopt, std::move(claim.listener), std::move(claim.error_text)};
}

ShellResult<std::unique_ptr<Shell>> build_gtk_shell(AppContext context, std::vector<std::string> argv,
                                                    LaunchRole role) {
  // Logged here, not in claim_launch: the logger is installed only after the launch was claimed.
  if (!role.listener) start_without_handover(role.unreachable_reason);
  SingleInstanceListener* receiving = role.listener.get();
  notify_init(std::string(kProductTitle).c_str());
  auto shell = std::make_unique<GtkShell>(std::move(context), std::move(argv), std::move(role.listener));
  // Launches that connected while the shell was built are taken once its loop turns; their
  // hand-overs go through its queue, which delivers them once the shell's hooks are set.
  if (receiving != nullptr) {
    receiving->deliver_to([shell = shell.get()](Handover handover) {
      shell->post([shell, handover = std::move(handover)] { shell->take_second_launch(handover); });
    });
  }
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace tessellar::shell::gtk
