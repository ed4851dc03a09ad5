#pragma once

// The members of one Cloud project as its access policy binds them: one entry per principal
// with every role it holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "support/json_codec.hpp"

namespace tessellar::gee {

struct DetectGeeProjectMembersPayload {
  std::string project_id;
};

// The kinds of principal, in their sort order.
enum class GeeProjectMemberKind {
  User,
  Group,
  ServiceAccount,
  Domain,
  Principal,
  PrincipalSet,
  AllUsers,
  AllAuthenticatedUsers,
  Unknown
};

struct GeeProjectMemberSummary {
  std::string member;
  GeeProjectMemberKind kind = GeeProjectMemberKind::Unknown;
  std::string principal;
  std::vector<std::string> roles;
};

struct DetectGeeProjectMembersResult {
  std::string project_id;
  std::optional<std::string> account;
  std::vector<GeeProjectMemberSummary> members;
  std::uint32_t binding_count = 0;
};

// Reads the project's access policy (Cloud Resource Manager v3) and lists its members.
error::Result<DetectGeeProjectMembersResult> detect_gee_project_members(const DetectGeeProjectMembersPayload& payload);

// The kind and the principal of one trimmed member text.
std::pair<GeeProjectMemberKind, std::string> classify_member(std::string_view member);

}  // namespace tessellar::gee

TESSELLAR_JSON_CODEC(tessellar::gee::DetectGeeProjectMembersPayload);
TESSELLAR_JSON_CODEC(tessellar::gee::GeeProjectMemberKind);
TESSELLAR_JSON_CODEC(tessellar::gee::GeeProjectMemberSummary);
TESSELLAR_JSON_CODEC(tessellar::gee::DetectGeeProjectMembersResult);
