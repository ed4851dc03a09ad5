// The floor the application is measured against: a GTK 3 + WebKitGTK window of the main window's
// size with the same bridge mechanism (the page posts JSON text through a script message handler,
// answers go back in batches through one fixed function, drained by one idle callback) and a page
// that does nothing. Whatever the application costs above this is ours.
//
//   floor_window [page.html]
//
// The page (default: a blank document with the bridge) may call
// `window.__FLOOR_IPC__.invoke(cmd, args)`, which answers the arguments back, and may post a text
// to `window.webkit.messageHandlers.report`, which the floor prints on a line of its own output
// before it ends.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr int kWidth = 1500;
constexpr int kHeight = 800;

constexpr const char* kBridge = R"JS(
(() => {
  let next = 0
  const pending = new Map()
  window.__FLOOR_IPC__ = Object.freeze({
    invoke(cmd, args) {
      const id = ++next
      return new Promise((resolve) => {
        pending.set(id, resolve)
        window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ id, cmd, args }))
      })
    },
    resolveBatch(answers) {
      for (const [id, payload] of answers) {
        const resolve = pending.get(id)
        pending.delete(id)
        if (resolve) resolve(payload)
      }
    },
  })
})()
)JS";

constexpr const char* kBlankPage =
    "<!doctype html><html><head><meta charset=utf-8><title>floor</title></head>"
    "<body style=\"margin:0;background:#f2f2f7\"></body></html>";

struct Floor {
  WebKitWebView* view = nullptr;
  std::deque<std::string> answers;  // posted message texts, answered with their own arguments
  guint drain_source = 0;
};

// Answers every queued message in one script evaluation, as the application's delivery queue does.
gboolean drain(gpointer data) {
  auto* floor = static_cast<Floor*>(data);
  floor->drain_source = 0;
  std::string batch = "(() => { const answers = [";
  for (const std::string& message : floor->answers) {
    batch += "(m => [m.id, m.args])(" + message + "),";
  }
  batch += "]; window.__FLOOR_IPC__.resolveBatch(answers) })()";
  floor->answers.clear();
  webkit_web_view_evaluate_javascript(floor->view, batch.c_str(), static_cast<gssize>(batch.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* floor = static_cast<Floor*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  floor->answers.emplace_back(text);
  g_free(text);
  if (floor->drain_source == 0) floor->drain_source = g_idle_add(drain, floor);
}

// A benchmark's page hands its figures over this way: the floor has no driver to ask it.
void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  g_print("%s\n", text);
  g_free(text);
  gtk_main_quit();
}

std::string page_text(int argc, char** argv) {
  if (argc < 2) return kBlankPage;
  std::ifstream in(argv[1], std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(nullptr, nullptr);
  Floor floor;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), &floor);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  g_signal_connect(content, "script-message-received::report", G_CALLBACK(on_report), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "report");

  floor.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(floor.view));

  const std::string page = page_text(argc, argv);
  webkit_web_view_load_html(floor.view, page.c_str(), "https://floor.invalid/");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(content);
  return 0;
}
