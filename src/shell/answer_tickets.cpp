/*
 * Stores large answers until the page fetches them, and maps tickets to request paths and back.
 * keep files a text under a random ticket, answer_path builds its address, ticket_of_path recovers
 * the ticket from the request, and take hands the text out.
 */
#include "shell/answer_tickets.hpp"

#include "support/random_hex.hpp"

namespace tessellar::shell {
namespace {

constexpr std::string_view kAnswerFolder = "/answer/";
constexpr std::size_t kTicketBytes = 16;

}  // namespace

// Counts bytes, not characters; exactly 1048576 bytes still need no ticket.
bool needs_ticket(std::string_view payload_json) { return payload_json.size() > kTicketedAnswerBytes; }

std::string answer_path(std::string_view ticket) { return std::string(kAnswerFolder) + std::string(ticket); }

std::optional<std::string_view> ticket_of_path(std::string_view request_path) {
  if (!request_path.starts_with(kAnswerFolder)) return std::nullopt;
  // The view points into the caller's request_path and must not outlive it.
  return request_path.substr(kAnswerFolder.size());
}

std::string AnswerTickets::keep(std::string payload_json) {
  std::string ticket = support::random_hex(kTicketBytes);
  kept_.emplace(ticket, std::move(payload_json));
  return ticket;
}

std::optional<std::string> AnswerTickets::take(std::string_view ticket) {
  const auto kept = kept_.find(ticket);
  if (kept == kept_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the stored string.
  std::string payload = std::move(kept->second);
  kept_.erase(kept);
  return payload;
}

}  // namespace tessellar::shell
