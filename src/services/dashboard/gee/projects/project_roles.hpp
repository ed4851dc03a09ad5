#pragma once

// Granting the prepared roles to the creating account with one read-modify-write of the new
// project's access policy.

#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "support/http_client.hpp"

namespace tessellar::gee::add_projects {

struct IamGrantOutcome {
  // The roles the written policy gives the member, in list order.
  std::vector<std::string> granted;
  // The roles whose binding could not take the member (its `members` is not an array).
  std::vector<std::string> skipped;
};

// Adds "user:{account}" to the first binding of each role (a new binding where there is none)
// and writes the whole policy back, its etag and version as read.
error::Result<IamGrantOutcome> apply_iam_roles(support::HttpClient& client, const std::string& access_token,
                                               const std::string& project_id, const std::string& account,
                                               const std::vector<std::string>& roles);

}  // namespace tessellar::gee::add_projects
