#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "shell/page_protocol.hpp"

namespace tessellar::shell::gtk {

// The socket through which a second launch reaches the running instance: in
// $XDG_RUNTIME_DIR, else in `fallback_dir`.
std::filesystem::path single_instance_socket(const std::string& identifier, const std::filesystem::path& fallback_dir);

// Hands the launch to a running instance. True when one took it; false when none listens.
bool hand_over_to_running_instance(const std::filesystem::path& socket, const Handover& handover);

// Owns the listening socket while the first instance runs; removes it when destroyed.
class SingleInstanceListener {
 public:
  // `on_handover` runs on a worker thread for each hand-over from a process of the same user.
  static std::unique_ptr<SingleInstanceListener> start(const std::filesystem::path& socket,
                                                       std::function<void(Handover)> on_handover,
                                                       std::string& error_text);
  ~SingleInstanceListener();
  SingleInstanceListener(const SingleInstanceListener&) = delete;
  SingleInstanceListener& operator=(const SingleInstanceListener&) = delete;

  // Stops listening and removes the socket file (before the process replaces itself).
  void close();

  struct Impl;

 private:
  explicit SingleInstanceListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessellar::shell::gtk
