#pragma once

#include <functional>
#include <string>

#include "support/expected.hpp"

namespace tessellar::shell {

// The system's notification centre. Each failure carries the platform's description.
struct NotificationCenter {
  // Whether the process runs from a valid application bundle.
  std::function<support::Expected<void, std::string>()> check_bundle;
  // Asks the user for permission; answers granted (true) or refused (false). May wait for the user.
  std::function<support::Expected<bool, std::string>()> request_authorization;
  // Posts one notification with a summary and a (possibly empty) body.
  std::function<support::Expected<void, std::string>(const std::string& summary, const std::string& body)> post;
};

}  // namespace tessellar::shell
