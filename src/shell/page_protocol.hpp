#pragma once

// The wire between a page and the shell: what the injected bridge posts, and the script texts
// with which the shell answers and delivers events.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.hpp"

namespace tessellar::shell {

// One `{token, id, cmd, args}` message of the page's bridge.
struct PageMessage {
  std::string token;
  std::uint64_t id = 0;
  std::string command;
  InvokeBody body;
};

// nullopt for a message that does not have the bridge's shape (it is dropped unanswered).
std::optional<PageMessage> parse_page_message(std::string_view json_text);

// The script that settles the page's promise `id` with the JSON payload.
std::string answer_script(std::uint64_t id, bool ok, std::string_view payload_json);

// The script that hands one event to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

// The bridge injected at document start: the two frozen globals `__TESSELLAR_IPC__` and
// `__TESSELLAR_META__`. `token` ties the messages to this script, so a frame that did not get
// it cannot speak for the page.
std::string bridge_script(std::string_view window_label, std::string_view os, std::string_view token);

// What a second launch hands to the running instance.
struct Handover {
  std::vector<std::string> argv;
  std::string cwd;
};

std::string encode_handover(const Handover& handover);
std::optional<Handover> decode_handover(std::string_view text);

}  // namespace tessellar::shell
