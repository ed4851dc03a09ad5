#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessellar::testing {

// A session bus of its own (a dbus-daemon child) with a stand-in org.freedesktop.Notifications
// that records each Notify call; DBUS_SESSION_BUS_ADDRESS points at it while it lives. Without
// `serve` the bus has no notification service until `start_serving`.
class FakeNotificationService {
 public:
  explicit FakeNotificationService(bool serve = true);
  ~FakeNotificationService();
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;

  // Takes the service's name on the bus, as a notification daemon that starts late.
  void start_serving();

  // The (summary, body) pairs shown so far.
  std::vector<std::pair<std::string, std::string>> shown() const;
  // The (icon, "desktop-entry" hint) pairs of the same notifications.
  std::vector<std::pair<std::string, std::string>> senders() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tessellar::testing
