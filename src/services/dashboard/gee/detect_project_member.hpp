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
#include "support/json_record.hpp"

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

template <>
struct tessellar::support::JsonRecord<tessellar::gee::DetectGeeProjectMembersPayload> {
  using R = tessellar::gee::DetectGeeProjectMembersPayload;
  static constexpr std::string_view name = "DetectGeeProjectMembersPayload";
  static constexpr bool accepts_array = true;
  static constexpr auto fields = std::tuple{field("projectId", &R::project_id)};
};

template <>
struct tessellar::support::JsonEnum<tessellar::gee::GeeProjectMemberKind> {
  using K = tessellar::gee::GeeProjectMemberKind;
  static constexpr std::string_view name = "GeeProjectMemberKind";
  static constexpr std::array values{
      std::pair{K::User, std::string_view("user")},
      std::pair{K::Group, std::string_view("group")},
      std::pair{K::ServiceAccount, std::string_view("serviceAccount")},
      std::pair{K::Domain, std::string_view("domain")},
      std::pair{K::Principal, std::string_view("principal")},
      std::pair{K::PrincipalSet, std::string_view("principalSet")},
      std::pair{K::AllUsers, std::string_view("allUsers")},
      std::pair{K::AllAuthenticatedUsers, std::string_view("allAuthenticatedUsers")},
      std::pair{K::Unknown, std::string_view("unknown")},
  };
};

template <>
struct tessellar::support::JsonRecord<tessellar::gee::GeeProjectMemberSummary> {
  using R = tessellar::gee::GeeProjectMemberSummary;
  static constexpr std::string_view name = "GeeProjectMemberSummary";
  static constexpr auto fields = std::tuple{
      field("member", &R::member),
      field("kind", &R::kind),
      field("principal", &R::principal),
      field("roles", &R::roles),
  };
};

template <>
struct tessellar::support::JsonRecord<tessellar::gee::DetectGeeProjectMembersResult> {
  using R = tessellar::gee::DetectGeeProjectMembersResult;
  static constexpr std::string_view name = "DetectGeeProjectMembersResult";
  static constexpr auto fields = std::tuple{
      field("projectId", &R::project_id),
      field("account", &R::account),
      field("members", &R::members),
      field("bindingCount", &R::binding_count),
  };
};
