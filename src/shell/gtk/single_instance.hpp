#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/page_protocol.hpp"

namespace tessellar::shell::gtk {

// Where a second launch finds the running instance: a socket file, or, when the file's path
// would not fit a socket address, a name in the abstract namespace keyed by the user id.
struct InstanceAddress {
  std::string name;
  bool abstract = false;
  bool operator==(const InstanceAddress&) const = default;
};

// The socket file in $XDG_RUNTIME_DIR, else in `fallback_dir`; never a truncated path.
InstanceAddress single_instance_address(const std::string& identifier, const std::filesystem::path& fallback_dir);

enum class HandoverOutcome {
  NoInstance,  // nobody of this user listens: this process is the instance
  Delivered,   // the running instance acknowledged the hand-over
  Unanswered,  // something listens but took no hand-over within the answer limit
};

// Hands the launch to a running instance and waits for its acknowledgement, at most
// `single_instance_answer_limit` of the timings.
HandoverOutcome hand_over_to_running_instance(const InstanceAddress& address, const Handover& handover);

// Owns the listening socket while the first instance runs; removes the socket file it bound
// when destroyed. Accepting and reading run on the caller's thread-default main context, one
// connection never waiting for another: each gets a size cap and `single_instance_read_limit`.
class SingleInstanceListener {
 public:
  // `on_handover` runs on that main context for each hand-over from a process of the same user.
  static std::unique_ptr<SingleInstanceListener> start(const InstanceAddress& address,
                                                       std::function<void(Handover)> on_handover,
                                                       std::string& error_text);
  ~SingleInstanceListener();
  SingleInstanceListener(const SingleInstanceListener&) = delete;
  SingleInstanceListener& operator=(const SingleInstanceListener&) = delete;

  // Stops listening, drops the open connections and removes the socket file (before the
  // process replaces itself).
  void close();

  struct Impl;

 private:
  explicit SingleInstanceListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessellar::shell::gtk
