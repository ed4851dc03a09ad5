#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/page_protocol.hpp"
#include "support/expected.hpp"

namespace tessellar::shell::gtk {

// Where a second launch finds the running instance: a socket file in a folder that only this
// user can write, so no other user can take the name first.
struct InstanceAddress {
  std::string name;
  bool operator==(const InstanceAddress&) const = default;
};

// The socket file in $XDG_RUNTIME_DIR (an absolute one), else in `fallback_dir`. When that folder
// is another's or writable by others, or the path would not fit a socket address, the file goes
// into the user's own folder below `short_root`, made with mode 0700. Fails with the reason when
// that folder is not the user's alone either; never a truncated path.
support::Expected<InstanceAddress, std::string> single_instance_address(
    const std::string& identifier, const std::filesystem::path& fallback_dir,
    const std::filesystem::path& short_root = "/tmp");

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
