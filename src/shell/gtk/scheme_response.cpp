/*
 * Builds replies to custom-scheme requests out of strings. Each entry point moves its text to the
 * heap, wraps it in a memory stream that keeps it alive, and passes the response to one shared
 * step. That step sets type and status before it finishes the request, since the reply must be
 * complete by then.
 */
#include "shell/gtk/scheme_response.hpp"

#include <libsoup/soup.h>

#include "shell/gtk/gobject_ptr.hpp"

namespace tessellar::shell::gtk {
namespace {

WebKitURISchemeResponse* response_taking(std::string body) {
  // The heap string keeps its buffer in place until the last GBytes reference goes and runs the
  // deleter. The stream holds its own reference, so the unref below drops just the local one.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  auto stream = adopt_gobject(g_memory_input_stream_new_from_bytes(bytes));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(owned->size()));
  g_bytes_unref(bytes);
  return response;
}

void finish(WebKitURISchemeRequest* request, WebKitURISchemeResponse* response, std::string_view content_type,
            guint status) {
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void finish_with_body(WebKitURISchemeRequest* request, std::string body, std::string_view content_type) {
  auto response = adopt_gobject(response_taking(std::move(body)));
  finish(request, response.get(), content_type, SOUP_STATUS_OK);
}

void finish_with_answer(WebKitURISchemeRequest* request, std::optional<std::string> answer_json) {
  const bool found = answer_json.has_value();
  auto response = adopt_gobject(response_taking(found ? std::move(*answer_json) : std::string("no such answer")));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  finish(request, response.get(), found ? "application/json" : "text/plain",
         found ? SOUP_STATUS_OK : SOUP_STATUS_NOT_FOUND);
}

}  // namespace tessellar::shell::gtk
