#pragma once

// Enabling the requested Google services on a new project.

#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "services/dashboard/gee/projects/project_task_reporter.hpp"
#include "support/http_client.hpp"

namespace tessellar::gee::add_projects {

// Enables the services with one batch request and waits for its operation.
error::Result<void> enable_apis_and_wait(support::HttpClient& client, const std::string& access_token,
                                         const std::string& project_id, const std::vector<std::string>& services,
                                         CreateReporter& reporter);

}  // namespace tessellar::gee::add_projects
