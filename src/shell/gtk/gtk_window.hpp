#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/config/app_context.hpp"
#include "shell/page_protocol.hpp"
#include "shell/page_recovery.hpp"
#include "shell/shell.hpp"

namespace tessellar::shell::gtk {

class GtkShell;

// One top-level window with its web view. Lives on the UI thread; the shell owns it.
class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  GtkShellWindow(GtkShell& shell, const WindowRecord& record);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  // Wires the signals and starts loading the page; separate from the constructor because the
  // handlers hold a weak reference to the window.
  void start(const std::string& url);

  const std::string& label() const override { return label_; }
  ShellResult<void> show() override;
  ShellResult<void> hide() override;
  ShellResult<void> unminimize() override;
  ShellResult<void> set_focus() override;
  ShellResult<bool> is_visible() const override;
  ShellResult<PhysicalPosition> outer_position() const override;
  ShellResult<void> set_outer_position(Position position) override;
  ShellResult<double> scale_factor() const override;
  ShellResult<std::vector<Monitor>> available_monitors() const override;
  ShellResult<Appearance> appearance() const override;
  ShellResult<void> set_native_theme(NativeTheme theme) override;
  void add_event_handler(WindowEventHandler handler) override;

  // ---- shell operations of the page ----
  void minimize();
  void toggle_maximize();
  bool is_maximized() const;
  bool is_minimized() const;
  bool is_focused() const;
  void set_title(const std::string& title);
  std::string title() const;
  void start_dragging();
  // The close button's road: handlers first, destroyed unless one keeps it.
  void request_close();
  void destroy();
  std::optional<Monitor> current_monitor() const;
  PhysicalSize inner_size() const;
  PhysicalSize outer_size() const;
  PhysicalPosition inner_position() const;

  // ---- page bridge ----
  bool listens_for(const std::string& event) const { return listened_.count(event) > 0; }
  const std::set<std::string>& listened() const { return listened_; }
  void listen(const std::string& event);
  void unlisten(const std::string& event);
  std::uint64_t page_generation() const { return generation_; }
  bool destroyed() const { return destroyed_; }
  // Queued for the page's next batch (UI thread).
  void queue_answer(std::uint64_t id, bool ok, std::string payload_json);
  // The big answer kept under the ticket for the page shown now, which leaves the window.
  std::optional<std::string> take_answer(std::string_view ticket) { return batch_.take_answer(ticket); }
  void queue_event(std::string_view event, std::string_view payload_json);
  // Hands the queued answers and the first events to the page in one evaluation, unless the
  // previous batch is still being delivered: the page parses one batch at a time, and what comes
  // meanwhile joins the next.
  void send_batch();
  // A batch is on its way into the page and a full one waits behind it.
  bool backlogged() const;
  // Whether the page shown is one of ours (our scheme and host).
  bool shows_local_page() const;

  void notify_appearance(Appearance appearance);
  WebKitWebView* web_view() const { return view_; }
  GtkWindow* gtk_window() const { return window_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_batch_delivered(GObject* view, GAsyncResult* result, gpointer pending);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);

  EventResponse dispatch(const WindowEvent& event);
  void handle_page_message(std::string_view json_text);
  void install_menu();
  void set_window_icon();
  // A new page replaces the old one: answers and events meant for the old page are dropped.
  void begin_page_generation();
  void recover_page(const PageRecovery& recovery);

  GtkShell& shell_;
  std::string label_;
  std::string token_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkHeaderBar* header_ = nullptr;
  std::vector<WindowEventHandler> handlers_;
  std::set<std::string> listened_;
  std::uint64_t generation_ = 0;
  std::string start_url_;
  PageCrashes crashes_;
  guint recovery_source_ = 0;
  guint icon_source_ = 0;
  PageBatch batch_;
  bool batch_in_flight_ = false;
  bool batch_failure_logged_ = false;
  GdkWindowState state_ = GdkWindowState(0);
  PhysicalSize last_size_{};
  bool destroyed_ = false;
};

}  // namespace tessellar::shell::gtk
