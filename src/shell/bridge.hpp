#pragma once

// The JSON command bridge between the page and the core, as the shell hands it over.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessellar::shell {

// The argument body of a request: normally the JSON text of an object; the bridge also carries
// raw bytes.
struct JsonArgs {
  std::string text;
};
struct RawArgs {
  std::vector<std::uint8_t> bytes;
};
using InvokeBody = std::variant<JsonArgs, RawArgs>;

// The one-shot answer channel back to the calling page. Any thread may answer; the shell delivers
// the answer on its UI thread. Only the first answer counts; later ones are dropped.
class Responder {
 public:
  // Receives (ok, JSON text of the payload) once.
  using Deliver = std::function<void(bool ok, std::string payload_json)>;

  explicit Responder(Deliver deliver);

  // Settles the page's promise with the JSON value.
  void resolve(std::string payload_json);
  // Rejects the page's promise with the JSON value.
  void reject(std::string payload_json);
  // Rejects with a JSON string holding `text` (the bridge's own refusals are texts, not records).
  void reject_text(std::string_view text);

  bool answered() const;

 private:
  struct State;
  void answer(bool ok, std::string payload_json);

  std::shared_ptr<State> state_;
};

struct InvokeRequest {
  std::string command;
  InvokeBody body;
  Responder responder;
};

// The application's handler. Returns false, without touching the request, for a command it does
// not know; the shell then answers the refusal of `command_not_found_text`. Returns true when it
// has answered or will answer through the responder.
using RequestHandler = std::function<bool(InvokeRequest& request)>;

// "Command {} not found" with the name as sent.
std::string command_not_found_text(std::string_view command);

// The shell's part of a request: the handler first, the not-found refusal when it declines.
void deliver_request(const RequestHandler& handler, InvokeRequest request);

}  // namespace tessellar::shell
