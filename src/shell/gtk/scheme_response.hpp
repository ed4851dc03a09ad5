#pragma once

// Answers to requests of the application's URL scheme.

#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace tessellar::shell::gtk {

// Finishes the request with `body`, whose buffer the response takes over: nothing is copied on
// its way into WebKit.
void finish_with_body(WebKitURISchemeRequest* request, std::string body, std::string_view content_type);

// Finishes a request for a ticketed answer: its JSON text, kept out of every cache since a
// ticket is served once, or 404 when the ticket is unknown or spent.
void finish_with_answer(WebKitURISchemeRequest* request, std::optional<std::string> answer_json);

}  // namespace tessellar::shell::gtk
