#pragma once

// The project resource of a creation: the parent organisation, the labelled project and the
// wait for its create operation, and the billing link.

#include <optional>
#include <string>

#include "error/app_error.hpp"
#include "services/dashboard/gee/projects/project_task_reporter.hpp"
#include "support/http_client.hpp"

namespace tessellar::gee::add_projects {

// The organisation to create the project under: the hint when it may create projects there,
// else the only searched organisation that may (the hint among several), else none. Several
// without the hint among them are refused.
error::Result<std::optional<std::string>> resolve_organization_id(support::HttpClient& client,
                                                                  const std::string& access_token,
                                                                  const std::optional<std::string>& hint);

// Whether the account holds "resourcemanager.projects.create" on the organisation.
error::Result<bool> organization_allows_project_create(support::HttpClient& client, const std::string& access_token,
                                                       const std::string& organization_id);

// Creates the project with the "tessellar-purpose" label and waits for its operation, reporting
// the wait through the reporter.
error::Result<void> create_project_and_wait(support::HttpClient& client, const std::string& access_token,
                                            const std::string& project_id, const std::string& display_name,
                                            const std::optional<std::string>& organization_id,
                                            const std::string& purpose, CreateReporter& reporter);

// Refuses a billing account that Google cannot show or reports as closed.
error::Result<void> ensure_billing_account_open(support::HttpClient& client, const std::string& access_token,
                                                const std::string& billing_account_id);

// Links the project to the billing account; refused unless Google then reports billing enabled.
error::Result<void> update_project_billing(support::HttpClient& client, const std::string& access_token,
                                           const std::string& project_id, const std::string& billing_account_id);

}  // namespace tessellar::gee::add_projects
