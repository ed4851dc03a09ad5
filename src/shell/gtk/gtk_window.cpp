/*
 * Keeps one top-level GTK window with a WebKit view in it and carries the traffic between that
 * page and the shell. The constructor builds the widgets; start() then connects the handlers and
 * loads the page. Calls from the page enter through on_script_message, while answers and events
 * gather in batch_ and leave one batch at a time, the end of each sending the next. generation_
 * goes up whenever a page commits or its web process ends, so that whatever arrives late for an
 * earlier page can be told apart. Once the widget is destroyed, destroyed_ is set and the shell
 * drops the object on a later turn.
 */
#include "shell/gtk/gtk_window.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "shell/assets/asset_request.hpp"
#include "shell/config/window_fit.hpp"
#include "shell/gtk/batch_argument.hpp"
#include "shell/gtk/desktop_services.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/shell_operations.hpp"
#include "shell/page_protocol.hpp"
#include "support/app_version.hpp"
#include "support/expected.hpp"
#include "support/random_hex.hpp"
#include "support/timings.hpp"
#include "support/worker_pool.hpp"

namespace tessellar::shell::gtk {
namespace {

// The user's time of the launch that an X11 startup id carries after its last "_TIME"; GDK's
// current time when it carries none (an activation token, a hand-made id).
guint32 startup_time(std::string_view startup_id) {
  const auto mark = startup_id.rfind("_TIME");
  if (mark == std::string_view::npos) return GDK_CURRENT_TIME;
  // The 5 skips "_TIME" itself: "host-7_TIME48213" leaves "48213".
  const std::string_view digits = startup_id.substr(mark + 5);
  guint32 time = 0;
  const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  // The digits must fill the rest of the id. "_TIME" with nothing after it, "_TIME12x" and a
  // number too large for 32 bits all fall back to GDK_CURRENT_TIME.
  return failure == std::errc() && end == digits.data() + digits.size() ? time : GDK_CURRENT_TIME;
}

// The page's token: 128 random bits.
constexpr std::size_t kPageTokenBytes = 16;
// Events in one batch at most: the page answers the next command after parsing this many.
constexpr std::size_t kEventsPerBatch = 8192;
// Bytes of events in one batch at most: big log records come in parses of this size.
constexpr std::size_t kEventBytesPerBatch = 256 * 1024;

bool is_local_uri(std::string_view uri) {
  const std::string prefix = std::string(GtkShell::kOrigin) + "/";
  return uri.substr(0, prefix.size()) == prefix || uri == GtkShell::kOrigin;
}

// GTK's scale factors are whole numbers, so nothing is rounded: 150 logical pixels at scale 2 are
// 300 physical ones.
std::int32_t to_pixels(int logical, int scale) { return static_cast<std::int32_t>(logical) * scale; }

// GDK reports the geometry in application pixels while Monitor holds physical ones, so position
// and size are both multiplied by this monitor's own scale: 1280x720 at scale 2 becomes 2560x1440.
// A monitor without a model name gets an empty one.
Monitor monitor_record(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{model ? model : "",
                 {to_pixels(area.x, scale), to_pixels(area.y, scale)},
                 {static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale)},
                 static_cast<double>(scale)};
}

// The work area of the monitor a new window opens on (GTK's application pixels are logical).
WorkArea primary_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  // Without a display or a monitor the result is a default WorkArea, which fit_to_work_area
  // receives as it is.
  if (display == nullptr) return {};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // GDK may know no primary monitor, as is usual on Wayland; the first one in its list then stands
  // in.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return {area.width, area.height};
}

// Once mapped, the frame the window manager or the header bar adds is known: the window shrinks
// and moves so that the whole frame lies within the work area of its monitor.
gboolean keep_frame_in_work_area(GtkWidget* widget, GdkEvent*, gpointer) {
  // Runs for the first map only, so a window that is hidden and shown again stays where the user
  // put it. The null data has to match the null passed when the constructor connects this handler,
  // or nothing would be disconnected.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(keep_frame_in_work_area), nullptr);
  GdkWindow* surface = gtk_widget_get_window(widget);
  GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), surface) : nullptr;
  if (monitor == nullptr) return FALSE;
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  GdkRectangle frame;
  gdk_window_get_frame_extents(surface, &frame);
  GtkWindow* window = GTK_WINDOW(widget);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  // The difference between the frame and the window's own size is what the decorations take: a
  // frame of 1000x740 around a window of 1000x700 adds 0x40.
  const WorkArea content =
      content_fitting_frame({width, height}, {frame.width - width, frame.height - height}, {work.width, work.height});
  if (content.width != width || content.height != height) gtk_window_resize(window, content.width, content.height);
  // The new frame size is computed, since the resize has only been requested so far. If the
  // content goes from 700 to 680 in height, a frame of 740 becomes 720.
  const int frame_width = frame.width - (width - content.width);
  const int frame_height = frame.height - (height - content.height);
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. A frame wider than the work area is thereby placed at its left edge; one of 800 in a
  // work area from 0 to 1920 may start at 1120 at most.
  const int x = std::clamp(frame.x, work.x, std::max(work.x, work.x + work.width - frame_width));
  const int y = std::clamp(frame.y, work.y, std::max(work.y, work.y + work.height - frame_height));
  if (x != frame.x || y != frame.y) gtk_window_move(window, x, y);
  return FALSE;
}

void on_menu_about(GSimpleAction*, GVariant*, gpointer data) {
  // The window arrives as the user data that install_menu registers together with the action
  // entries.
  auto* window = static_cast<GtkShellWindow*>(data);
  gtk_show_about_dialog(window->gtk_window(), "program-name", "Tessellar Studio", "version", support::kAppVersion,
                        nullptr);
}

// A hidden window leaves no trace on a desktop without a dock to bring it back from: the menu
// minimises it instead, which every panel and window switcher shows.
void on_menu_minimize(GSimpleAction*, GVariant*, gpointer data) { static_cast<GtkShellWindow*>(data)->minimize(); }

}  // namespace

// Nothing is loaded or shown here. weak_from_this() is still empty during construction, and both
// page messages and batches depend on it, so page traffic may begin only after a shared_ptr owns
// the window.
GtkShellWindow::GtkShellWindow(GtkShell& shell, const WindowRecord& record)
    : shell_(shell), label_(record.label), token_(support::random_hex(kPageTokenBytes)) {
  // This reference belongs to the window object, beside the one the view takes. It is released
  // exactly once, by on_destroy or by the destructor.
  content_ = webkit_user_content_manager_new();
  const std::string allow = std::string(GtkShell::kOrigin) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  // The token is built into the bridge script, and handle_page_message passes the same token on
  // for checking each message. The script goes only into top frames of the application's origin,
  // before the page's own scripts run.
  const std::string script = bridge_script(label_, "linux", token_, !shell_.gpu_compositing());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  // The handler name has to match the detail of the "script-message-received::ipc" signal that
  // start() connects.
  webkit_user_content_manager_register_script_message_handler(content_, "ipc");

  auto settings = adopt_gobject(webkit_settings_new());
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // Compositing on Mesa's software rasteriser costs cores for every animated frame and a copy of
  // each layer; the CPU painter repaints only what changed (backdrop blurs are not drawn then).
  if (!shell_.gpu_compositing()) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // The web context, the content manager and the automation flag are construct-only properties, so
  // they have to be given here and cannot be set on the finished view.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.web_context(),
                                       "user-content-manager", content_, "settings", settings.get(),
                                       "is-controlled-by-automation", shell_.automation() ? TRUE : FALSE, nullptr));

  // GTK itself owns top-level windows, which is why this one ends through gtk_widget_destroy and
  // not by dropping a reference.
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, record.title.c_str());
  const WindowRecord fitted = fit_to_work_area(record, primary_work_area());
  gtk_window_set_default_size(window_, fitted.width, fitted.height);
  gtk_window_set_resizable(window_, record.resizable);
  gtk_window_set_decorated(window_, record.decorations);
  // Tests whether a minimum is present, not its value. One given alone leaves the other at 0: a
  // minimum width of 800 without a height becomes 800x0.
  if (fitted.min_width || fitted.min_height) {
    GdkGeometry hints{};
    hints.min_width = fitted.min_width.value_or(0);
    hints.min_height = fitted.min_height.value_or(0);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  g_signal_connect(window_, "map-event", G_CALLBACK(keep_frame_in_work_area), nullptr);
  if (record.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // Has to follow the setting of the title, which install_menu copies into the header bar. Windows
  // with other labels get no header bar, hence the null test in set_title.
  if (record.label == "main") install_menu();
  // Looking the icon up in the theme and decoding the built-in one would hold up the first frame:
  // the icon follows once that is out.
  icon_source_ = g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer self) -> gboolean {
        auto* window = static_cast<GtkShellWindow*>(self);
        // The source ends with this call, so its id is cleared first; the destructor would
        // otherwise try to remove a source that no longer exists.
        window->icon_source_ = 0;
        window->set_window_icon();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Only the view is made visible; the window around it stays hidden until show().
  gtk_widget_show(GTK_WIDGET(view_));
}

GtkShellWindow::~GtkShellWindow() {
  // Both sources carry a plain pointer to this object, so they must be gone before it is, even
  // when the widget was destroyed earlier.
  if (recovery_source_ != 0) g_source_remove(recovery_source_);
  if (icon_source_ != 0) g_source_remove(icon_source_);
  // After on_destroy the widgets are gone and content_ is already released; touching either again
  // would be a use after free.
  if (destroyed_) return;
  // The handlers go before the widget does. Otherwise gtk_widget_destroy would run on_destroy,
  // which releases content_ as well and posts a job for a window that is already being deleted.
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(content_);
}

// An icon installed in the theme under the application's identifier wins over the built-in one. If
// neither can be had, the window is left without an icon of its own, and that is not treated as an
// error.
void GtkShellWindow::set_window_icon() {
  if (destroyed_) return;
  const std::string& icon_name = shell_.context().config.identifier;
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon_name.c_str())) {
    gtk_window_set_icon_name(window_, icon_name.c_str());
    return;
  }
  if (shell_.context().window_icon == nullptr) return;
  if (auto png = decompress_asset(*shell_.context().window_icon)) {
    // The stream reads the decompressed bytes in place, without a copy or a free function, so png
    // has to outlive it. Decoding finishes inside the call below, within png's scope.
    auto stream =
        adopt_gobject(g_memory_input_stream_new_from_data(png->data(), static_cast<gssize>(png->size()), nullptr));
    if (auto icon = adopt_gobject(gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr))) {
      gtk_window_set_icon(window_, icon.get());
    }
  }
}

void GtkShellWindow::install_menu() {
  auto actions = adopt_gobject(g_simple_action_group_new());
  const GActionEntry entries[] = {{"about", on_menu_about, nullptr, nullptr, nullptr, {}},
                                  {"minimize", on_menu_minimize, nullptr, nullptr, nullptr, {}}};
  g_action_map_add_action_entries(G_ACTION_MAP(actions.get()), entries, G_N_ELEMENTS(entries), this);
  auto quit = adopt_gobject(g_simple_action_new("quit", nullptr));
  // Connected swapped, so the shell comes first and is the only argument the lambda takes.
  // Quitting goes through the shell because it concerns the application and not this window alone.
  g_signal_connect_swapped(quit.get(), "activate", G_CALLBACK(+[](GtkShell* shell) { shell->request_quit(); }),
                           &shell_);
  g_action_map_add_action(G_ACTION_MAP(actions.get()), G_ACTION(quit.get()));
  // The group's name "app" is the prefix in the menu's action names: "app.about" finds the entry
  // "about" in this group.
  gtk_widget_insert_action_group(GTK_WIDGET(window_), "app", G_ACTION_GROUP(actions.get()));

  auto menu = adopt_gobject(g_menu_new());
  const std::pair<const char*, const char*> items[] = {{"About Tessellar Studio", "app.about"},
                                                       {"Minimize Tessellar Studio", "app.minimize"},
                                                       {"Quit Tessellar Studio", "app.quit"}};
  // Each item sits in a section of its own, which makes GTK draw a separator between them.
  for (const auto& [label, action] : items) {
    auto section = adopt_gobject(g_menu_new());
    g_menu_append(section.get(), label, action);
    g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
  }

  GtkWidget* button = gtk_menu_button_new();
  gtk_widget_set_tooltip_text(button, "Tessellar Studio");
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), G_MENU_MODEL(menu.get()));
  header_ = GTK_HEADER_BAR(gtk_header_bar_new());
  gtk_header_bar_set_show_close_button(header_, TRUE);
  // GTK keeps the window's title in step with its header bar's, so both carry it; the custom
  // (empty) title keeps it from being drawn.
  gtk_header_bar_set_title(header_, gtk_window_get_title(window_));
  gtk_header_bar_set_custom_title(header_, gtk_label_new(nullptr));
  gtk_header_bar_pack_start(header_, button);
  gtk_widget_show_all(GTK_WIDGET(header_));
  // GTK expects a custom title bar before the window is realized, so this belongs to construction
  // and not to show().
  gtk_window_set_titlebar(window_, GTK_WIDGET(header_));
}

// Call once, when a shared_ptr already owns the window. The handlers are connected before the load
// starts, so the first commit is seen and opens the first page generation. They carry a plain
// pointer to this object, which the destructor disconnects by.
void GtkShellWindow::start(const std::string& url) {
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(content_, "script-message-received::ipc", G_CALLBACK(on_script_message), this);
  // Kept for recover_page, which returns here when the page that was showing cannot be loaded
  // again.
  start_url_ = url;
  webkit_web_view_load_uri(view_, url.c_str());
}

ShellResult<void> GtkShellWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

ShellResult<void> GtkShellWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

ShellResult<void> GtkShellWindow::unminimize() {
  gtk_window_deiconify(window_);
  return {};
}

ShellResult<void> GtkShellWindow::set_focus() {
  // Presenting a hidden GTK window would also show it, so the call is refused instead. The refusal
  // comes before the startup id is taken, which leaves the id for another window.
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return shell_fail("the window is not visible");
  // Raised for a second launch, the window takes that launch's startup id: the window manager
  // then lets it take the focus, and the launcher's startup notification ends.
  if (const std::string startup_id = shell_.take_startup_id(); !startup_id.empty()) {
    // The id has to be set before the window is presented. It can be taken only once, so a further
    // set_focus for the same launch goes through the branch with the current time.
    gtk_window_set_startup_id(window_, startup_id.c_str());
    gtk_window_present_with_time(window_, startup_time(startup_id));
  } else {
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
  }
  // Moves the keyboard focus inside the window to the page, so that typing does not land on the
  // header bar's button.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

ShellResult<bool> GtkShellWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }

ShellResult<PhysicalPosition> GtkShellWindow::outer_position() const {
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return PhysicalPosition{to_pixels(x, scale), to_pixels(y, scale)};
}

ShellResult<void> GtkShellWindow::set_outer_position(Position position) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  // Physical positions are converted with the window's present scale; logical ones pass unchanged.
  LogicalPosition logical = std::holds_alternative<LogicalPosition>(position)
                                ? std::get<LogicalPosition>(position)
                                : to_logical(std::get<PhysicalPosition>(position), scale);
  // GTK moves by whole logical pixels. A logical x of 150.5 is rounded to 151, which is 302
  // physical pixels at scale 2, so a position read back can differ slightly from the one asked
  // for.
  gtk_window_move(window_, static_cast<int>(std::lround(logical.x)), static_cast<int>(std::lround(logical.y)));
  return {};
}

ShellResult<double> GtkShellWindow::scale_factor() const {
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

ShellResult<std::vector<Monitor>> GtkShellWindow::available_monitors() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (display == nullptr) return shell_fail("no display");
  std::vector<Monitor> monitors;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    monitors.push_back(monitor_record(gdk_display_get_monitor(display, i)));
  }
  return monitors;
}

std::optional<Monitor> GtkShellWindow::current_monitor() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  // A window that was never realized has no surface and so lies on no monitor yet; the primary one
  // is answered for it, or none if GDK knows no primary.
  GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return std::nullopt;
  return monitor_record(monitor);
}

ShellResult<Appearance> GtkShellWindow::appearance() const { return shell_.system_appearance(); }

ShellResult<void> GtkShellWindow::set_native_theme(NativeTheme theme) {
  shell_.apply_native_theme(theme);
  return {};
}

void GtkShellWindow::add_event_handler(WindowEventHandler handler) { handlers_.push_back(std::move(handler)); }

// Every handler sees the event, even after one has refused the close, and a later Default does not
// undo that refusal. Handlers must not add further handlers from inside the call: growing the
// vector would invalidate this loop.
EventResponse GtkShellWindow::dispatch(const WindowEvent& event) {
  EventResponse response = EventResponse::Default;
  for (auto& handler : handlers_) {
    if (handler(*this, event) == EventResponse::PreventClose) response = EventResponse::PreventClose;
  }
  return response;
}

void GtkShellWindow::notify_appearance(Appearance appearance) { dispatch(AppearanceChanged{appearance}); }

void GtkShellWindow::minimize() { gtk_window_iconify(window_); }

void GtkShellWindow::toggle_maximize() {
  if (is_maximized()) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

bool GtkShellWindow::is_maximized() const { return gtk_window_is_maximized(window_) != FALSE; }
// Reads the last state on_window_state recorded, so it is meaningful only once start() has
// connected that handler.
bool GtkShellWindow::is_minimized() const { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
bool GtkShellWindow::is_focused() const { return gtk_window_is_active(window_) != FALSE; }
void GtkShellWindow::set_title(const std::string& title) {
  if (header_ != nullptr) gtk_header_bar_set_title(header_, title.c_str());
  gtk_window_set_title(window_, title.c_str());
}

std::string GtkShellWindow::title() const {
  const char* title = gtk_window_get_title(window_);
  return title ? title : "";
}

void GtkShellWindow::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // No GDK event reaches this method, so the drag starts from the pointer's present root position,
  // with button 1 assumed to be held and the current time in place of an event's.
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

// gtk_widget_destroy does not emit "delete-event", so the handlers are asked here, just as
// on_delete asks them for the close button.
void GtkShellWindow::request_close() {
  if (dispatch(CloseRequested{}) == EventResponse::PreventClose) return;
  destroy();
}

void GtkShellWindow::destroy() {
  // destroyed_ is set by on_destroy while this call runs, so a second destroy() does nothing.
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
}

PhysicalSize GtkShellWindow::inner_size() const {
  // Measures the view and not the window, which leaves the header bar out.
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  return {static_cast<std::uint32_t>(gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * scale),
          static_cast<std::uint32_t>(gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * scale)};
}

PhysicalSize GtkShellWindow::outer_size() const {
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return {static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
}

PhysicalPosition GtkShellWindow::inner_position() const {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(view_));
  int x = 0, y = 0;
  // Without a surface the origin stays at 0,0.
  if (surface != nullptr) gdk_window_get_origin(surface, &x, &y);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  return {to_pixels(x, scale), to_pixels(y, scale)};
}

void GtkShellWindow::listen(const std::string& event) {
  // Names are kept in a set and not counted: listening twice for one event takes a single unlisten
  // to end. The shell is told after each change, so its own record follows this one.
  listened_.insert(event);
  shell_.refresh_listened();
}

void GtkShellWindow::unlisten(const std::string& event) {
  listened_.erase(event);
  shell_.refresh_listened();
}

// Only adds to the waiting batch; nothing reaches the page until send_batch runs. The batch has no
// lock here, so callers have to be on the UI thread.
void GtkShellWindow::queue_answer(std::uint64_t id, bool ok, std::string payload_json) {
  batch_.add_answer(id, ok, std::move(payload_json));
}

void GtkShellWindow::queue_event(std::string_view event, std::string_view payload_json) {
  batch_.add_event(event, payload_json);
}

namespace {

// A batch on its way into the page: the callback finds its window again, if still there.
struct BatchInFlight {
  std::weak_ptr<GtkShellWindow> window;
  // The window's generation_ when the batch was sent.
  std::uint64_t generation;
};

}  // namespace

bool GtkShellWindow::backlogged() const {
  // Waiting events count as a backlog only while a batch is on its way, since otherwise they could
  // be sent at once. Either limit is enough: 8192 events or 262144 bytes.
  return batch_in_flight_ && (batch_.event_count() >= kEventsPerBatch || batch_.event_bytes() >= kEventBytesPerBatch);
}

// Harmless to call at any time: with a batch in flight, nothing waiting or the widget gone it just
// returns. With 10000 events waiting, at most 8192 go now and the rest leave when
// on_batch_delivered calls back. One batch at a time also keeps them in order.
void GtkShellWindow::send_batch() {
  if (destroyed_ || batch_in_flight_ || batch_.empty()) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "batch", batch_argument(batch_.take(kEventsPerBatch, kEventBytesPerBatch)));
  // The call reads the arguments before it returns and keeps no reference, nor does it take the
  // floating one: unless released here, every batch would stay in memory for good.
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
  batch_in_flight_ = true;
  // The page gets the batch as a string argument it parses: no script is built from it.
  webkit_web_view_call_async_javascript_function(
      view_, kDeliverBatchFunction.data(), static_cast<gssize>(kDeliverBatchFunction.size()), arguments, nullptr,
      nullptr, nullptr, on_batch_delivered, new BatchInFlight{weak_from_this(), generation_});
  g_variant_unref(arguments);
}

void GtkShellWindow::on_batch_delivered(GObject* view, GAsyncResult* result, gpointer pending) {
  // The callback owns the record send_batch allocated; taking it over first frees it on every
  // path, also when the window is gone.
  const std::unique_ptr<BatchInFlight> delivered(static_cast<BatchInFlight*>(pending));
  GError* error = nullptr;
  // The value the page's function returns is of no interest, but the finish call hands over a
  // reference that must be released.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  auto window = delivered->window.lock();
  // A page that has since reloaded starts afresh; its new batches do not wait for this one.
  if (window && window->generation_ == delivered->generation) {
    // Once per page: the warning itself goes to the page as a log event, and must not loop.
    if (error != nullptr && !std::exchange(window->batch_failure_logged_, true)) {
      logs::warn("bridge", "a batch did not reach the page: {}", error->message);
    }
    // The flag has to fall before send_batch, which would otherwise return at once. resume_events
    // comes last because backlogged() should judge what is left after the next batch was taken.
    // This also runs after a failed batch, which is not sent again.
    window->batch_in_flight_ = false;
    window->send_batch();
    window->shell_.resume_events();
  }
  g_clear_error(&error);
}

bool GtkShellWindow::shows_local_page() const {
  const char* uri = webkit_web_view_get_uri(view_);
  // The view has no address before its first load, and that counts as not local.
  return uri != nullptr && is_local_uri(uri);
}

// Each call gets a responder bound to the page generation that sent it. The responder may be used
// later and from another thread, so it holds the window weakly; the shell is held by plain pointer
// and has to outlive it.
void GtkShellWindow::handle_page_message(std::string_view json_text) {
  const std::uint64_t generation = generation_;
  std::weak_ptr<GtkShellWindow> weak = weak_from_this();
  GtkShell* shell = &shell_;
  const auto answer_to = [shell, weak, generation](std::uint64_t id) {
    return Responder([shell, weak, generation, id](bool ok, std::string payload) {
      // The window the answer was queued in, or none.
      const auto queue = [weak, generation, id, ok](std::string answer) -> std::shared_ptr<GtkShellWindow> {
        // The weak pointer is locked on the UI thread only. A worker holding the last strong
        // reference would run the destructor, and with it GTK calls, on the wrong thread.
        auto self = weak.lock();
        // An answer for a page that has since reloaded has nobody waiting for it.
        if (!self || self->generation_ != generation) return nullptr;
        self->queue_answer(id, ok, std::move(answer));
        return self;
      };
      if (!shell->is_ui_thread()) {
        // Off the UI thread the answer is only posted; the job queues it and checks the generation
        // when it runs, not when it was posted.
        shell->post([queue, payload = std::move(payload)]() mutable { queue(std::move(payload)); });
        return;
      }
      // Answered on the UI thread: sent in this turn of the loop, not after the next one.
      if (auto self = queue(std::move(payload))) self->send_batch();
    });
  };
  receive_page_message(json_text, token_, answer_to, [this](InvokeRequest request) {
    // Commands without the "plugin:" prefix belong to the application and go to its request hook.
    // The others are shell operations, and the grants are asked first, by window label and
    // command; a refusal text rejects the call and the operation is not run.
    if (!request.command.starts_with("plugin:")) return deliver_request(shell_.hooks().on_request, std::move(request));
    if (auto refusal = shell_operation_refusal(shell_.context().grants, label_, PageOrigin::Local, request.command)) {
      return request.responder.reject_text(*refusal);
    }
    run_shell_operation(shell_, *this, request.command, request.body, std::move(request.responder));
  });
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  // TRUE stops GTK and keeps the window open. FALSE lets the default handling destroy it, which
  // leads on to on_destroy.
  return window->dispatch(CloseRequested{}) == EventResponse::PreventClose ? TRUE : FALSE;
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  // Set first, so that send_batch, the timers and destroy() leave the dying widgets alone. What
  // still waits for the page is dropped, and the content manager is released here in place of the
  // destructor.
  window->destroyed_ = true;
  window->batch_.clear();
  g_object_unref(window->content_);
  // Not from inside the widget's own signal: the shell drops the window on its next turn.
  window->shell_.post([shell = &window->shell_, label = window->label_] { shell->forget_window(label); });
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  // The event carries the full new state, not just the changed bits, so it replaces the old value.
  static_cast<GtkShellWindow*>(self)->state_ = event->new_window_state;
  return FALSE;
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  const PhysicalSize size = window->outer_size();
  // GTK sends this event for moves as well, so only a changed size is reported. A window of
  // 800x600 at scale 2 is announced as {"width":1600,"height":1200}.
  if (size.width != window->last_size_.width || size.height != window->last_size_.height) {
    window->last_size_ = size;
    window->shell_.deliver_event(fmt::format("window://resized/{}", window->label_),
                                 fmt::format(R"({{"width":{},"height":{}}})", size.width, size.height));
  }
  return FALSE;
}

void GtkShellWindow::begin_page_generation() {
  // Counted up first: from here on answers and batch completions of the old page no longer match.
  ++generation_;
  listened_.clear();
  batch_.clear();
  // The old batch's completion will be ignored, so nobody else would clear this flag, and the new
  // page would never get a batch.
  batch_in_flight_ = false;
  batch_failure_logged_ = false;
  shell_.refresh_listened();
  // The shell is told last, when the listeners and the batch are already empty, so this window no
  // longer counts as backlogged.
  shell_.resume_events();
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Until the commit the previous page is still the one running, and its calls and listeners stay
  // valid.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  static_cast<GtkShellWindow*>(self)->begin_page_generation();
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  if (window->destroyed_) return;
  // Nothing of the page lives on: its pending calls and its listeners went with it.
  window->begin_page_generation();
  // crashes_ is passed along from one crash to the next; the result says how long to wait and
  // whether to reload or to show the crash page.
  const auto recovery = record_page_crash(window->crashes_, std::chrono::steady_clock::now(), support::timings());
  const char* cause = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                      : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                                                                         : "was terminated";
  logs::error("app", "the web process of window `{}` {}; {} in {} ms", window->label_, cause,
              recovery.show_crash_page ? "showing the crash page" : "reloading the page", recovery.delay.count());
  window->recover_page(recovery);
}

void GtkShellWindow::recover_page(const PageRecovery& recovery) {
  // At most one recovery is pending: a newer crash replaces the older plan.
  if (recovery_source_ != 0) g_source_remove(recovery_source_);
  const char* current = webkit_web_view_get_uri(view_);
  // The page shown when it ended, unless that was the crash page or not one of ours.
  const std::string page =
      current != nullptr && is_local_uri(current) && current != kCrashPageUri ? std::string(current) : start_url_;
  // The window is a plain pointer, which holds because the destructor removes the timer. The page
  // is a copy, since the string WebKit returned belongs to the view and may change before the
  // timer fires.
  struct Pending {
    GtkShellWindow* window;
    std::string page;
    bool show_crash_page;
  };
  recovery_source_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(recovery.delay.count()),
      [](gpointer data) -> gboolean {
        const auto* pending = static_cast<const Pending*>(data);
        GtkShellWindow* window = pending->window;
        // Cleared before anything else, so that neither the destructor nor a later crash removes a
        // timer that has already ended. The record itself is freed by the destroy function below,
        // whether the timer fires or is removed.
        window->recovery_source_ = 0;
        if (window->destroyed_) return G_SOURCE_REMOVE;
        if (pending->show_crash_page) {
          const std::string uri(kCrashPageUri);
          // Loading the text under kCrashPageUri gives it the address recover_page compares with,
          // so a later recovery goes to start_url_ and not back to the crash page.
          webkit_web_view_load_html(window->view_, std::string(crash_page_html()).c_str(), uri.c_str());
        } else {
          webkit_web_view_load_uri(window->view_, pending->page.c_str());
        }
        return G_SOURCE_REMOVE;
      },
      new Pending{this, page, recovery.show_crash_page}, [](gpointer data) { delete static_cast<Pending*>(data); });
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Other decisions, such as those about responses, are left to WebKit's default.
    return FALSE;
  }
  auto* window = static_cast<GtkShellWindow*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request for a new window never stays, not even for a local address. The two about: addresses
  // are allowed for empty and inline frames.
  const bool stays = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                     (is_local_uri(uri) || uri == "about:blank" || uri == "about:srcdoc");
  if (stays) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The navigation inside the view is over whatever comes next; if opening the link outside fails,
  // the page simply remains and the failure is logged.
  webkit_policy_decision_ignore(decision);
  // Web, mail and telephone links the user follows open outside; nothing else leaves the page.
  if (webkit_navigation_action_is_user_gesture(action) && !opener_url_refusal(window->shell_.context().grants, uri)) {
    if (auto opened = open_url_with_default_handler(uri); !opened) {
      logs::warn("opener", "opening {} failed: {}", uri, opened.error().message);
    }
  } else {
    logs::warn("opener", "navigation to {} refused", uri);
  }
  return TRUE;
}

gboolean GtkShellWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
  // The page's standard notification interface is granted when the desktop can show them;
  // every other capability (camera, location, …) is refused.
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  // Asking the notification server waits for the session bus: a worker asks, the loop answers.
  GtkShell* shell = &static_cast<GtkShellWindow*>(self)->shell_;
  // The request is answered after this handler has returned, so it needs a reference of its own;
  // the job on the UI thread releases it after answering.
  g_object_ref(request);
  support::WorkerPool::shared().submit([shell, request] {
    const bool available = notification_server_available();
    // WebKit objects may be used on the UI thread only, so the worker passes on just the yes or
    // no. The job captures the shell and not the window, which may be closed by then.
    shell->post([request, available] {
      if (available) {
        webkit_permission_request_allow(request);
      } else {
        webkit_permission_request_deny(request);
      }
      g_object_unref(request);
    });
  });
  // Says that the request is being handled. FALSE would leave it to WebKit's default, which denies
  // it.
  return TRUE;
}

// Returning no view makes WebKit drop the request, so a page cannot open a second window this way.
GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void GtkShellWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  // Messages count only from our own pages; the token in them proves the top frame's script.
  if (!window->shows_local_page()) return;
  // The bridge posts its messages as JSON text.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Checked before the conversion, because jsc_value_to_string would turn an object or a number
  // into text as well.
  if (!jsc_value_is_string(value)) {
    logs::warn("bridge", "a page message that is not text was dropped");
    return;
  }
  gchar* text = jsc_value_to_string(value);
  // The text is freed right after this call, so whatever outlives it, such as a request still
  // being worked on, needs a copy.
  window->handle_page_message(text);
  g_free(text);
}

}  // namespace tessellar::shell::gtk
