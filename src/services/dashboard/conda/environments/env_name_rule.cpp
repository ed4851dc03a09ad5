/*
 * Turns a requested environment name into its trimmed form or a Conda refusal. validate_env_name
 * picks the operation's wording, trims, and then checks for an empty name, the shape and the
 * reserved names; the first check that fails decides the message. What differs between operations
 * sits mostly in constant tables, and only the export takes its own branch in the shape check.
 */
#include "services/dashboard/conda/environments/env_name_rule.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "support/text.hpp"

namespace tessellar::conda {
namespace {

constexpr std::size_t kMaxExportedNameBytes = 64;

constexpr std::string_view kCharset = "环境名称仅允许英文字母、数字和下划线";
constexpr std::array<std::string_view, 2> kBuiltIn = {"env", "tessellar"};
constexpr std::array<std::string_view, 3> kBuiltInAndBase = {"env", "base", "tessellar"};

// The texts and reserved names in which the operations differ.
struct NameWording {
  std::string_view charset;
  std::span<const std::string_view> reserved_names;
  std::string_view reserved_name;
};

// The empty reserved span makes the last lookup find nothing, so its empty refusal text is not
// reached.
constexpr NameWording kCreateWording{kCharset, {}, ""};
constexpr NameWording kImportWording{kCharset, kBuiltInAndBase, "不能使用保留环境名"};
constexpr NameWording kDeleteWording{kCharset, kBuiltIn, "不能删除应用内置环境"};
constexpr NameWording kActivateWording{"环境名称仅允许字母、数字和下划线", kBuiltInAndBase,
                                       "不能激活应用内置或 base 环境，请选择私有用户环境"};
// The charset text stays empty because the export returns from shape_refusal before that text is
// read.
constexpr NameWording kExportWording{"", kBuiltInAndBase, "不能导出应用内置或 base 环境"};

const NameWording& wording(EnvOperation operation) {
  switch (operation) {
    case EnvOperation::Create: return kCreateWording;
    case EnvOperation::Import: return kImportWording;
    case EnvOperation::Delete: return kDeleteWording;
    case EnvOperation::Activate: return kActivateWording;
    case EnvOperation::Export: return kExportWording;
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return kCreateWording;
}

// Plain ranges keep the locale out of it, and bytes of multi-byte UTF-8 characters, 0x80 and
// above, fail.
bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Why a name other than empty breaks the length and character part of the rule, if it does.
std::optional<std::string> shape_refusal(std::string_view name, EnvOperation operation, const NameWording& texts) {
  if (operation == EnvOperation::Export) {
    if (name.size() > kMaxExportedNameBytes) return "环境名称过长";
    return std::nullopt;
  }
  if (name.size() > kMaxEnvNameBytes) return fmt::format("环境名称过长，请控制在 {} 个字符以内", kMaxEnvNameBytes);
  if (!std::ranges::all_of(name, is_name_byte)) return std::string(texts.charset);
  // front() needs a non-empty name, which the caller has already ensured. "1env" is refused here
  // and "_1env" passes.
  if (name.front() >= '0' && name.front() <= '9') return "环境名称不能以数字开头";
  return std::nullopt;
}

}  // namespace

error::Result<std::string> validate_env_name(std::string_view requested, EnvOperation operation) {
  const NameWording& texts = wording(operation);
  const std::string_view name = support::trim_unicode(requested);
  const auto refuse = [](std::string detail) { return error::fail(error::AppError::conda(std::move(detail))); };
  if (name.empty()) return refuse("环境名称不能为空");
  if (auto refused = shape_refusal(name, operation, texts)) return refuse(std::move(*refused));
  if (std::ranges::find(texts.reserved_names, name) != texts.reserved_names.end()) {
    return refuse(std::string(texts.reserved_name));
  }
  return std::string(name);
}

}  // namespace tessellar::conda
