#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tessellar::gee {

// What a registration poll keeps of its registration: the flag it watches and the generation
// that tells its entry apart from a later poll's entry for the same project.
struct RegistrationPollTicket {
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  std::uint64_t generation = 0;
};

// Running Earth Engine registration polls by project id (compared exactly as given). Copies of
// the handle share one map; every operation locks it for one map operation only.
class EeRegistrationPollRegistry {
 public:
  EeRegistrationPollRegistry();

  // Stores a fresh, lowered flag under the project id, replacing an existing entry without
  // raising that entry's flag.
  RegistrationPollTicket track(const std::string& project_id) const;

  // Raises the flag of the project's entry and keeps the entry; false when there is none.
  bool cancel(const std::string& project_id) const;

  // Removes the project's entry only when it is still the one this ticket created, so a poll
  // that ends never drops the registration of a newer poll for the same project.
  void untrack(const std::string& project_id, const RegistrationPollTicket& ticket) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tessellar::gee
