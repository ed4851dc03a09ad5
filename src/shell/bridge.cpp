/*
 * Answers travel through a state that all copies of a responder share, and an atomic flag lets
 * just one of them reach the deliver function.
 */
#include "shell/bridge.hpp"

#include <atomic>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logs/logger.hpp"

namespace tessellar::shell {

struct Responder::State {
  Deliver deliver;
  std::atomic<bool> answered{false};
};

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

void Responder::answer(bool ok, std::string payload_json) {
  // The exchange tests and sets in one step, so of two threads answering at once exactly one sees
  // false and goes on to deliver.
  if (state_->answered.exchange(true)) {
    logs::warn("bridge", "a request was answered twice; the second answer is dropped");
    return;
  }
  state_->deliver(ok, std::move(payload_json));
}

void Responder::resolve(std::string payload_json) { answer(true, std::move(payload_json)); }

void Responder::reject(std::string payload_json) { answer(false, std::move(payload_json)); }

void Responder::reject_text(std::string_view text) {
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
  // would make dump throw.
  reject(nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Responder::answered() const { return state_->answered.load(); }

std::string command_not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

void deliver_request(const RequestHandler& handler, InvokeRequest request) {
  // An empty handler counts as declining, because calling an empty std::function would throw.
  if (handler && handler(request)) return;
  request.responder.reject_text(command_not_found_text(request.command));
}

}  // namespace tessellar::shell
