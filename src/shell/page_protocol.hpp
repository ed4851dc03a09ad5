#pragma once

// The wire between a page and the shell: what the injected bridge posts, how every shell reads
// it, and the batches of answers and events with which the shell answers.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/answer_tickets.hpp"
#include "shell/bridge.hpp"
#include "support/expected.hpp"

namespace tessellar::shell {

// One message of the page's bridge. The page posts it as JSON text:
//   {"token": "…", "id": 7, "cmd": "name", "args": "<the argument object as JSON text>"}
// or, for a byte body, "bytes": [0…255, …] in place of "args". The arguments stay text until
// the command reads them, so they are parsed once, by the reader that judges them.
struct PageMessage {
  std::string token;
  std::uint64_t id = 0;
  std::string command;
  InvokeBody body;
};

// Why a message was not taken, with the token and id it carried as far as they could be read.
// With an id the refusal is answered; without one (the message cannot even say which promise it
// is) it is dropped.
struct MessageFault {
  std::string token;
  std::optional<std::uint64_t> id;
  std::string text;
};

support::Expected<PageMessage, MessageFault> read_page_message(std::string_view json_text);

// The text the page's bridge posts for a message.
std::string encode_page_message(std::string_view token, std::uint64_t id, std::string_view command,
                                const InvokeBody& body);

// Every shell's road from a page's message to its handling: the message is read, a message of
// another token (another frame) or without an id is logged and dropped, a malformed one is
// refused through `answer_to(id)`, and a good one goes to `serve` with that responder.
void receive_page_message(std::string_view json_text, std::string_view token,
                          const std::function<Responder(std::uint64_t id)>& answer_to,
                          const std::function<void(InvokeRequest request)>& serve);

// Answers and events for one page, gathered into the JSON text that the page parses in one go:
// every answer [id, ok, payload] first, then the events ["name", payload], each in the order
// added. Payloads are JSON texts, inserted as they are (empty means null). A big answer
// (`needs_ticket`) waits under a ticket instead and its entry is [id, ok, null, "path"]: the
// page fetches the payload from that path of its own origin (`take_answer`).
class PageBatch {
 public:
  void add_answer(std::uint64_t id, bool ok, std::string payload_json);
  void add_event(std::string_view event, std::string_view payload_json);
  bool empty() const { return answers_.empty() && events_.empty(); }
  std::size_t event_count() const { return events_.size(); }
  std::size_t event_bytes() const { return event_bytes_; }
  // The text of every answer and of the first `max_events` events, which leave the batch; later
  // events wait for the next take. With `max_bytes`, the events' text holds at most that many
  // bytes (one event at least), so a flood of big records reaches the page in small parses.
  std::string take(std::size_t max_events, std::size_t max_bytes = SIZE_MAX);
  // The payload kept under the ticket, which leaves the batch; none when unknown or served.
  std::optional<std::string> take_answer(std::string_view ticket) { return tickets_.take(ticket); }
  // The page went (reloaded, or its window closed): nothing meant for it is kept.
  void clear();

 private:
  void open_answer(std::uint64_t id, bool ok, std::size_t payload_bytes);

  std::string answers_;  // the batch's opening bracket and every answer so far, or nothing
  std::deque<std::string> events_;
  std::size_t event_bytes_ = 0;
  AnswerTickets tickets_;
};

// The page's side of a batch: the body of a function whose argument `batch` is the text of a
// PageBatch; it hands each entry to `__TESSELLAR_IPC__.resolve` (with the path of a ticketed
// answer) or `.emit`.
extern const std::string_view kDeliverBatchFunction;

// The bridge injected at document start: the two frozen globals `__TESSELLAR_IPC__` and
// `__TESSELLAR_META__`. `token` ties the messages to this script, so a frame that did not get
// it cannot speak for the page. `paints_on_cpu` tells the page that every frame it animates is
// painted in software.
std::string bridge_script(std::string_view window_label, std::string_view os, std::string_view token,
                          bool paints_on_cpu);

// What a second launch hands to the running instance.
struct Handover {
  std::vector<std::string> argv;
  std::string cwd;
  // The launch's startup notification id or activation token; empty when its launcher gave none.
  std::string startup_id;
};

std::string encode_handover(const Handover& handover);
std::optional<Handover> decode_handover(std::string_view text);

}  // namespace tessellar::shell
