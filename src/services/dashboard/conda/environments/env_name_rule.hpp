#pragma once

// The rule every request that names a private environment checks its name by: trimmed, 1 to
// kMaxEnvNameBytes bytes of ASCII letters, digits and underscores, not led by a digit, and not
// one of the names the operation reserves. The operations differ only in some texts and in
// their reserved names; the export names an existing environment by a looser rule of its own.

#include <cstddef>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace tessellar::conda {

// What a request does with the environment it names.
enum class EnvOperation { Create, Import, Delete, Activate, Export };

// Counted in bytes of UTF-8, so four Chinese characters are already too long.
inline constexpr std::size_t kMaxEnvNameBytes = 10;

// The trimmed name, checked in this order (every refusal Conda): empty "环境名称不能为空"; too
// long "环境名称过长，请控制在 {} 个字符以内"; other characters "环境名称仅允许英文字母、数字和
// 下划线" (activation: "…仅允许字母、数字和下划线"); a leading digit "环境名称不能以数字开头";
// then the reserved names: none for the creation (and the package edit); env, base and
// tessellar for the import ("不能使用保留环境名") and the activation; env and tessellar for the
// deletion ("不能删除应用内置环境"), each compared exactly. The export refuses only the empty
// name, more than 64 bytes ("环境名称过长") and env, base and tessellar ("不能导出应用内置或 base
// 环境").
error::Result<std::string> validate_env_name(std::string_view name, EnvOperation operation = EnvOperation::Create);

}  // namespace tessellar::conda
