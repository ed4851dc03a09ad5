#pragma once

// Big answers reach a page over the application's URL scheme instead of inside a batch: the
// shell keeps the answer's text under a one-time ticket, the batch tells the page the address,
// and the page fetches it, so the bytes travel as UTF-8 and are parsed off the stream.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessellar::shell {

// Answers longer than this travel under a ticket; shorter ones stay inside the batch, where
// they cost no round trip.
constexpr std::size_t kTicketedAnswerBytes = std::size_t{1} << 20;

bool needs_ticket(std::string_view payload_json);

// The path below the page's origin where a ticket's answer is served.
std::string answer_path(std::string_view ticket);
// The ticket a request path names, if it is an answer's path.
std::optional<std::string_view> ticket_of_path(std::string_view request_path);

// The answers one page has not fetched yet. Each ticket is served once; whatever the page did
// not fetch goes when the page reloads or its window closes (`clear`). UI thread only.
class AnswerTickets {
 public:
  // Keeps the text, taken over without a copy; answers its ticket (128 random bits in hex).
  std::string keep(std::string payload_json);
  // The text under the ticket, which leaves the store; none for an unknown or served ticket.
  std::optional<std::string> take(std::string_view ticket);
  void clear() { kept_.clear(); }
  std::size_t size() const { return kept_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> kept_;
};

}  // namespace tessellar::shell
