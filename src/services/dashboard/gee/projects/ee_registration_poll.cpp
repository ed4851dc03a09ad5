/*
 * Lets one part of the program ask a running poll to stop: the poll holds the same flag object as
 * the map entry, so a flag raised through cancel reaches it without further contact.
 */
#include "services/dashboard/gee/projects/ee_registration_poll.hpp"

#include <map>
#include <mutex>

namespace tessellar::gee {

struct EeRegistrationPollRegistry::Shared {
  std::mutex mutex;
  std::uint64_t last_generation = 0;
  std::map<std::string, RegistrationPollTicket, std::less<>> polls;
};

EeRegistrationPollRegistry::EeRegistrationPollRegistry() : shared_(std::make_shared<Shared>()) {}

RegistrationPollTicket EeRegistrationPollRegistry::track(const std::string& project_id) const {
  std::lock_guard lock(shared_->mutex);
  // The counter is raised before use, so generations start at 1 and a default ticket's 0 matches
  // no entry.
  RegistrationPollTicket ticket{std::make_shared<std::atomic<bool>>(false), ++shared_->last_generation};
  shared_->polls.insert_or_assign(project_id, ticket);
  return ticket;
}

bool EeRegistrationPollRegistry::cancel(const std::string& project_id) const {
  std::lock_guard lock(shared_->mutex);
  auto found = shared_->polls.find(project_id);
  if (found == shared_->polls.end()) return false;
  found->second.cancel_flag->store(true);
  return true;
}

void EeRegistrationPollRegistry::untrack(const std::string& project_id, const RegistrationPollTicket& ticket) const {
  std::lock_guard lock(shared_->mutex);
  auto found = shared_->polls.find(project_id);
  // If ticket 1 was replaced by ticket 2, untrack with ticket 1 leaves the entry alone.
  if (found != shared_->polls.end() && found->second.generation == ticket.generation) shared_->polls.erase(found);
}

}  // namespace tessellar::gee
