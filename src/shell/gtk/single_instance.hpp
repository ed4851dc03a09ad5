#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/page_protocol.hpp"
#include "support/expected.hpp"

namespace tessellar::shell::gtk {

// Where a second launch finds the running instance: a socket file in a folder that only this
// user can write, so no other user can take the name first.
struct InstanceAddress {
  std::string name;
  bool operator==(const InstanceAddress&) const = default;
};

// The socket file in the first folder of $XDG_RUNTIME_DIR (an absolute one) and then
// `own_folders` that is the user's alone (made with mode 0700 when missing) and leaves room for
// the file in a socket address. Only when none is, the file goes into the user's folder below the
// shared `short_root`, made with mode 0700. Fails with the reason when that folder is not the
// user's alone either; never a truncated path.
support::Expected<InstanceAddress, std::string> single_instance_address(
    const std::string& identifier, const std::vector<std::filesystem::path>& own_folders,
    const std::filesystem::path& short_root = "/tmp");

enum class HandoverOutcome {
  NoInstance,  // nobody of this user listens: this process is the instance
  Delivered,   // the running instance acknowledged the hand-over
  Unanswered,  // something listens but took no hand-over within the answer limit
};

// Hands the launch to a running instance and waits for its acknowledgement, at most
// `single_instance_answer_limit` of the timings.
HandoverOutcome hand_over_to_running_instance(const InstanceAddress& address, const Handover& handover);

class SingleInstanceListener;

// What a launch became: the instance itself (`NoInstance`, with its listener, or none and the
// reason when it cannot listen), or a launch that went to the running instance.
struct InstanceClaim {
  HandoverOutcome outcome = HandoverOutcome::NoInstance;
  std::unique_ptr<SingleInstanceListener> listener;
  std::string error_text;
};

// Hands the launch over to the instance of this user, or else listens at the address as that
// instance. Launches that arrive before the listener has a receiver wait in the socket's backlog.
InstanceClaim claim_instance(const InstanceAddress& address, const Handover& handover);

// Owns the listening socket while the first instance runs, and the claim on the address (a lock on
// "<socket file>.lock" that ends with the process); removes the socket file it bound when destroyed. Accepting and
// reading run on the caller's thread-default main context, one connection never waiting for another: each gets a size
// cap and `single_instance_read_limit`.
class SingleInstanceListener {
 public:
  // `on_handover` runs on that main context for each hand-over from a process of the same user.
  static std::unique_ptr<SingleInstanceListener> start(const InstanceAddress& address,
                                                       std::function<void(Handover)> on_handover,
                                                       std::string& error_text);
  ~SingleInstanceListener();
  SingleInstanceListener(const SingleInstanceListener&) = delete;
  SingleInstanceListener& operator=(const SingleInstanceListener&) = delete;

  // Starts accepting and gives the hand-overs to `on_handover`, first those of the launches that
  // connected before.
  void deliver_to(std::function<void(Handover)> on_handover);

  // Stops listening, drops the open connections and removes the socket file (before the
  // process replaces itself).
  void close();

  struct Impl;

 private:
  friend InstanceClaim claim_instance(const InstanceAddress& address, const Handover& handover);
  explicit SingleInstanceListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessellar::shell::gtk
