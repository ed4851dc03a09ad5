#pragma once

#include <string>

#include "support/endpoints.hpp"

namespace tessellar::testing {

// The endpoints with every Google service at one root, a loopback server's base address.
inline support::Endpoints with_google_at(support::Endpoints endpoints, const std::string& root) {
  endpoints.google_oauth = root;
  endpoints.google_userinfo = root;
  endpoints.cloud_resource_manager = root;
  endpoints.cloud_billing = root;
  endpoints.earth_engine = root;
  endpoints.service_usage = root;
  endpoints.earth_engine_code_editor = root;
  return endpoints;
}

}  // namespace tessellar::testing
