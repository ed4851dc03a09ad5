/*
 * Reads the messages a page posts, gathers the answers and events that go back to it, and encodes
 * what a second launch hands over. An incoming text is checked field by field and its token
 * compared with the page's before the request reaches `serve` with the responder for its id. On
 * the way back, a PageBatch holds answers as one growing JSON text and events as separate entries,
 * and `take` joins them. PageBatch does no locking, so its callers must not use one batch from two
 * threads at once.
 */
#include "shell/page_protocol.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logs/logger.hpp"
#include "shell/page_bridge_source.hpp"
#include "support/expected.hpp"
#include "support/json_text.hpp"

namespace tessellar::shell {
namespace {

using nlohmann::json;

// Compact JSON on one line. Invalid UTF-8 becomes the replacement character, where the default
// handler would throw.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

constexpr std::string_view kTarget = "bridge";

void replace_all(std::string& text, std::string_view marker, const std::string& value) {
  // The search resumes after the inserted value, so a value that contains the marker cannot loop
  // forever.
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
}

}  // namespace

support::Expected<PageMessage, MessageFault> read_page_message(std::string_view json_text) {
  MessageFault fault;
  // Moves the fault out, so it must be the last use of `fault`. The token and id stored by then
  // travel with the refusal and decide whether it can be answered.
  const auto refuse = [&fault](std::string text) {
    fault.text = std::move(text);
    return tl::unexpected(std::move(fault));
  };
  auto parsed = support::parse_json(json_text);
  if (!parsed) return refuse("unreadable bridge message: " + parsed.error());
  const support::Json& message = *parsed;
  if (!message.is_object()) return refuse("bridge message is not an object");
  const auto token = message.find("token");
  if (token == message.end() || !token->is_string()) return refuse("bridge message without a token");
  fault.token = token->get<std::string>();
  const auto id = message.find("id");
  // A negative or fractional id, such as -1 or 7.0, counts as no id at all.
  if (id == message.end() || !id->is_number_unsigned()) return refuse("bridge message without an id");
  fault.id = id->get<std::uint64_t>();

  // A message with neither "args" nor "bytes" keeps this empty argument object.
  PageMessage read{fault.token, *fault.id, {}, JsonArgs{"{}"}};
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return refuse("bridge message without a command name");
  read.command = cmd->get<std::string>();
  const auto args = message.find("args");
  const auto bytes = message.find("bytes");
  if (args != message.end() && bytes != message.end()) return refuse("bridge message with both arguments and bytes");
  if (args != message.end()) {
    if (!args->is_string()) return refuse("bridge message arguments are not JSON text");
    read.body = JsonArgs{args->get<std::string>()};
  } else if (bytes != message.end()) {
    if (!bytes->is_array()) return refuse("bridge message bytes are not a list");
    RawArgs raw;
    for (const auto& b : *bytes) {
      // The type is tested first, so -1 and 1.5 are refused before the conversion; 255 passes and
      // 256 does not.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
        return refuse("bridge message bytes hold a value that is not a byte");
      }
      raw.bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    read.body = std::move(raw);
  }
  return read;
}

std::string encode_page_message(std::string_view token, std::uint64_t id, std::string_view command,
                                const InvokeBody& body) {
  json message = {{"token", token}, {"id", id}, {"cmd", command}};
  if (const auto* raw = std::get_if<RawArgs>(&body)) {
    message["bytes"] = raw->bytes;
  } else {
    message["args"] = std::get<JsonArgs>(body).text;
  }
  return dump(message);
}

void receive_page_message(std::string_view json_text, std::string_view token,
                          const std::function<Responder(std::uint64_t id)>& answer_to,
                          const std::function<void(InvokeRequest request)>& serve) {
  auto message = read_page_message(json_text);
  if (!message) {
    // Only a message of this page that names its promise can be answered.
    const auto& fault = message.error();
    if (fault.token != token || !fault.id) {
      // A message whose token could not be read is not called foreign; the log then gives the
      // reading fault itself.
      const bool foreign = !fault.token.empty() && fault.token != token;
      logs::warn(kTarget, "a page message was dropped: {}", foreign ? "not this page's token" : fault.text);
      return;
    }
    answer_to(*fault.id).reject_text(fault.text);
    return;
  }
  if (message->token != token) {
    logs::warn(kTarget, "a page message was dropped: not this page's token");
    return;
  }
  serve(InvokeRequest{std::move(message->command), std::move(message->body), answer_to(message->id)});
}

void PageBatch::open_answer(std::uint64_t id, bool ok, std::size_t payload_bytes) {
  // Room for the answer's frame and the batch's closing bracket too, so that a big answer is
  // not moved again when the batch is closed.
  constexpr std::size_t kFrameBytes = 32;
  answers_.reserve(answers_.size() + payload_bytes + kFrameBytes);
  // The outer bracket stays open until `take`. After answer 7 with {} and a failed answer 8
  // without payload, the text is [[7,true,{}],[8,false,null].
  answers_ += answers_.empty() ? '[' : ',';
  answers_ += fmt::format("[{},{},", id, ok ? "true" : "false");
}

void PageBatch::add_answer(std::uint64_t id, bool ok, std::string payload_json) {
  if (needs_ticket(payload_json)) {
    // Only the short path enters the batch; the text moves to the tickets and stays there until it
    // is fetched or the batch is cleared.
    const std::string path = answer_path(tickets_.keep(std::move(payload_json)));
    open_answer(id, ok, path.size());
    answers_ += "null,";
    answers_ += support::json_quoted(path);
  } else {
    open_answer(id, ok, payload_json.size());
    answers_ += payload_json.empty() ? "null" : payload_json;
  }
  answers_ += ']';
}

void PageBatch::add_event(std::string_view event, std::string_view payload_json) {
  std::string entry = "[";
  entry += support::json_quoted(event);
  entry += ',';
  entry += payload_json.empty() ? "null" : payload_json;
  entry += ']';
  // Counts the entry's own text, without the comma that joins it to the others; `take` subtracts
  // the same size.
  event_bytes_ += entry.size();
  events_.push_back(std::move(entry));
}

std::string PageBatch::take(std::size_t max_events, std::size_t max_bytes) {
  std::size_t count = 0;
  std::size_t bytes = 0;
  // Each event is charged one byte more for its comma. With three entries of 40 bytes and a limit
  // of 100, two go (82) and the third would make 123, so it waits. The first goes whatever its
  // size, or an oversized event would block the queue for good.
  while (count < std::min(max_events, events_.size()) &&
         (count == 0 || bytes + events_[count].size() + 1 <= max_bytes)) {
    bytes += events_[count].size() + 1;
    ++count;
  }
  // The answers' text becomes the batch's: a big answer is not copied again here.
  std::string text = answers_.empty() ? std::string("[") : std::move(answers_);
  // A moved-from string has no guaranteed content, and `empty` and `open_answer` both rely on this
  // one being empty.
  answers_.clear();
  text.reserve(text.size() + bytes + 1);
  for (std::size_t i = 0; i < count; ++i) {
    // A length of 1 means only the opening bracket is there, so the first entry gets no comma. An
    // empty batch gives [].
    if (text.size() > 1) text += ',';
    text += events_[i];
    event_bytes_ -= events_[i].size();
  }
  text += ']';
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
  return text;
}

void PageBatch::clear() {
  answers_.clear();
  events_.clear();
  event_bytes_ = 0;
  tickets_.clear();
}

// The type of the first element tells an answer (numeric id) from an event (name). For an answer
// without a ticket, entry[3] is undefined.
const std::string_view kDeliverBatchFunction = R"JS(const ipc = window.__TESSELLAR_IPC__;
if (!ipc) return;
for (const entry of JSON.parse(batch)) {
  if (typeof entry[0] === 'number') ipc.resolve(entry[0], entry[1], entry[2], entry[3]);
  else ipc.emit(entry[0], entry[1]);
}
)JS";

std::string bridge_script(std::string_view window_label, std::string_view os, std::string_view token,
                          bool paints_on_cpu) {
  std::string script(page_bridge_source());
  // The markers include their quotes, because the JSON text put in their place brings its own; the
  // boolean below thus ends up as a bare literal.
  replace_all(script, "'@TOKEN@'", dump(std::string(token)));
  replace_all(script, "'@LABEL@'", dump(std::string(window_label)));
  replace_all(script, "'@OS@'", dump(std::string(os)));
  replace_all(script, "'@PAINTS_ON_CPU@'", paints_on_cpu ? "true" : "false");
  return script;
}

std::string encode_handover(const Handover& handover) {
  json message{{"argv", handover.argv}, {"cwd", handover.cwd}};
  // Left out when empty; `decode_handover` turns the missing key back into an empty string.
  if (!handover.startup_id.empty()) message["startupId"] = handover.startup_id;
  return dump(message);
}

std::optional<Handover> decode_handover(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // ends as nullopt.
  const json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto argv = message.find("argv");
  const auto cwd = message.find("cwd");
  if (argv == message.end() || !argv->is_array() || cwd == message.end() || !cwd->is_string()) return std::nullopt;
  const auto startup_id = message.find("startupId");
  if (startup_id != message.end() && !startup_id->is_string()) return std::nullopt;
  Handover handover{{}, cwd->get<std::string>(), startup_id != message.end() ? startup_id->get<std::string>() : ""};
  for (const auto& arg : *argv) {
    // One argument that is not a string refuses the whole handover, so a shortened argument list
    // is never passed on.
    if (!arg.is_string()) return std::nullopt;
    handover.argv.push_back(arg.get<std::string>());
  }
  return handover;
}

}  // namespace tessellar::shell
