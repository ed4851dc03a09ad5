#include "shell/page_protocol.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tessellar::shell {
namespace {

using nlohmann::json;

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The page's side of the bridge. Answers and events come back through `resolve` and `emit`.
constexpr std::string_view kBridgeScript = R"JS((() => {
  if (window.top !== window || window.__TESSELLAR_IPC__) return;
  const channel = window.webkit.messageHandlers.ipc;
  const post = channel.postMessage.bind(channel);
  const token = @TOKEN@;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const encodeArgs = (args) => {
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (ArrayBuffer.isView(args)) {
      return { __raw: Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    }
    return args === undefined ? {} : args;
  };

  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      post({ token, id, cmd: String(cmd), args: encodeArgs(args) });
    } catch (error) {
      pending.delete(id);
      reject(error);
    }
  });

  // Returns the function that stops listening; awaiting it waits until the shell accepted the
  // subscription and rejects with the shell's refusal.
  const listen = (event, handler) => {
    event = String(event);
    let set = listeners.get(event);
    const first = !set;
    if (first) listeners.set(event, (set = new Set()));
    set.add(handler);
    let active = true;
    const ready = first ? invoke('plugin:event|listen', { event }) : Promise.resolve();
    const stop = () => {
      if (!active) return;
      active = false;
      const current = listeners.get(event);
      if (!current) return;
      current.delete(handler);
      if (current.size === 0) {
        listeners.delete(event);
        invoke('plugin:event|unlisten', { event }).catch(() => {});
      }
    };
    ready.catch(() => stop());
    stop.then = (onResolved, onRejected) =>
      ready.then(() => () => stop()).then(onResolved, onRejected);
    return stop;
  };

  const resolve = (id, ok, payload) => {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    (ok ? entry.resolve : entry.reject)(payload);
  };

  const emit = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  };

  const define = (name, value) =>
    Object.defineProperty(window, name, { value: Object.freeze(value), writable: false, configurable: false });
  define('__TESSELLAR_IPC__', { invoke, listen, resolve, emit });
  define('__TESSELLAR_META__', { windowLabel: @LABEL@, os: @OS@ });
})();
)JS";

void replace_all(std::string& text, std::string_view marker, const std::string& value) {
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
}

}  // namespace

std::optional<PageMessage> parse_page_message(std::string_view json_text) {
  const json message = json::parse(json_text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto token = message.find("token");
  const auto id = message.find("id");
  const auto cmd = message.find("cmd");
  if (token == message.end() || !token->is_string() || id == message.end() || !id->is_number_unsigned() ||
      cmd == message.end() || !cmd->is_string()) {
    return std::nullopt;
  }
  PageMessage parsed{token->get<std::string>(), id->get<std::uint64_t>(), cmd->get<std::string>(), JsonArgs{"{}"}};
  if (const auto args = message.find("args"); args != message.end()) {
    const auto raw = args->is_object() ? args->find("__raw") : args->end();
    if (args->is_object() && raw != args->end() && raw->is_array() && args->size() == 1) {
      RawArgs bytes;
      for (const auto& b : *raw) {
        if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return std::nullopt;
        bytes.bytes.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
      }
      parsed.body = std::move(bytes);
    } else {
      parsed.body = JsonArgs{dump(*args)};
    }
  }
  return parsed;
}

std::string answer_script(std::uint64_t id, bool ok, std::string_view payload_json) {
  return fmt::format("window.__TESSELLAR_IPC__&&window.__TESSELLAR_IPC__.resolve({},{},{});", id, ok ? "true" : "false",
                     payload_json.empty() ? "null" : payload_json);
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.__TESSELLAR_IPC__&&window.__TESSELLAR_IPC__.emit({},{});", dump(std::string(event)),
                     payload_json.empty() ? "null" : payload_json);
}

std::string bridge_script(std::string_view window_label, std::string_view os, std::string_view token) {
  std::string script(kBridgeScript);
  replace_all(script, "@TOKEN@", dump(std::string(token)));
  replace_all(script, "@LABEL@", dump(std::string(window_label)));
  replace_all(script, "@OS@", dump(std::string(os)));
  return script;
}

std::string encode_handover(const Handover& handover) {
  return dump(json{{"argv", handover.argv}, {"cwd", handover.cwd}});
}

std::optional<Handover> decode_handover(std::string_view text) {
  const json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto argv = message.find("argv");
  const auto cwd = message.find("cwd");
  if (argv == message.end() || !argv->is_array() || cwd == message.end() || !cwd->is_string()) return std::nullopt;
  Handover handover{{}, cwd->get<std::string>()};
  for (const auto& arg : *argv) {
    if (!arg.is_string()) return std::nullopt;
    handover.argv.push_back(arg.get<std::string>());
  }
  return handover;
}

}  // namespace tessellar::shell
