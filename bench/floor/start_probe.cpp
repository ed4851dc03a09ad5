// Start-up marks of a GTK + WebKitGTK program, taken from inside it without changing it: preloaded
// (LD_PRELOAD) into the application or the floor window, it writes the monotonic time of
//
//   window_new     the first top-level window is created
//   mapped         the first top-level window is mapped on the display
//   first_message  the page posts its first message through a script message handler
//   first_answer   the first script run in the page after that message has finished
//
// one "name nanoseconds" line each, to the file named by START_PROBE_OUT. Both programs answer
// through webkit_web_view_evaluate_javascript or webkit_web_view_call_async_javascript_function,
// so the two are wrapped; everything else passes straight through.

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

bool window_seen = false;
bool mapped_seen = false;
bool message_seen = false;
bool answer_pending = false;  // the first answer after the first message is on its way

void mark(const char* name) {
  const char* out = std::getenv("START_PROBE_OUT");
  if (out == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (FILE* file = std::fopen(out, "a")) {
    std::fprintf(file, "%s %lld\n", name, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fclose(file);
  }
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  if (!mapped_seen) {
    mapped_seen = true;
    mark("mapped");
  }
  return FALSE;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  if (!message_seen) {
    message_seen = true;
    mark("first_message");
  }
}

// The caller's own callback, run after the mark.
using Finish = JSCValue* (*)(WebKitWebView*, GAsyncResult*, GError**);
struct Forward {
  GAsyncReadyCallback callback;
  gpointer user_data;
  Finish finish;  // for a script whose caller reads no result
};

void on_answer_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* forward = static_cast<Forward*>(data);
  mark("first_answer");
  if (forward->callback != nullptr) {
    forward->callback(source, result, forward->user_data);
  } else if (JSCValue* value = forward->finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
    g_object_unref(value);
  }
  delete forward;
}

// Takes over the callback of the first script after the first message.
void take_first_answer(GAsyncReadyCallback& callback, gpointer& user_data, Finish finish) {
  if (!message_seen || answer_pending) return;
  answer_pending = true;
  user_data = new Forward{callback, user_data, finish};
  callback = on_answer_done;
}

__attribute__((constructor)) void keep_to_this_process() {
  // The web and network processes are the program's children; they are not measured from inside.
  unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" {

GtkWidget* gtk_window_new(GtkWindowType type) {
  static auto original = real<GtkWidget* (*)(GtkWindowType)>("gtk_window_new");
  if (type == GTK_WINDOW_TOPLEVEL && !std::exchange(window_seen, true)) mark("window_new");
  GtkWidget* window = original(type);
  if (type == GTK_WINDOW_TOPLEVEL) g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  return window;
}

gboolean webkit_user_content_manager_register_script_message_handler(WebKitUserContentManager* manager,
                                                                     const gchar* name) {
  static auto original = real<gboolean (*)(WebKitUserContentManager*, const gchar*)>(
      "webkit_user_content_manager_register_script_message_handler");
  g_signal_connect(manager, "script-message-received", G_CALLBACK(on_message), nullptr);
  return original(manager, name);
}

void webkit_web_view_evaluate_javascript(WebKitWebView* view, const char* script, gssize length, const char* world_name,
                                         const char* source_uri, GCancellable* cancellable,
                                         GAsyncReadyCallback callback, gpointer user_data) {
  static auto original = real<void (*)(WebKitWebView*, const char*, gssize, const char*, const char*, GCancellable*,
                                       GAsyncReadyCallback, gpointer)>("webkit_web_view_evaluate_javascript");
  take_first_answer(callback, user_data, webkit_web_view_evaluate_javascript_finish);
  original(view, script, length, world_name, source_uri, cancellable, callback, user_data);
}

void webkit_web_view_call_async_javascript_function(WebKitWebView* view, const char* body, gssize length,
                                                    GVariant* arguments, const char* world_name, const char* source_uri,
                                                    GCancellable* cancellable, GAsyncReadyCallback callback,
                                                    gpointer user_data) {
  static auto original =
      real<void (*)(WebKitWebView*, const char*, gssize, GVariant*, const char*, const char*, GCancellable*,
                    GAsyncReadyCallback, gpointer)>("webkit_web_view_call_async_javascript_function");
  take_first_answer(callback, user_data, webkit_web_view_call_async_javascript_function_finish);
  original(view, body, length, arguments, world_name, source_uri, cancellable, callback, user_data);
}

}  // extern "C"
