/*
 * Prepares pip runs inside a conda prefix: the interpreter, the environment variables, the cache
 * folder and the argument lists. Both lists start with "-m pip", so they belong after the
 * interpreter from resolve_prefix_python, not after a pip executable. One helper supplies the
 * cache path, which keeps the folder that gets created and the one named in PIP_CACHE_DIR the same
 * for a given data root.
 */
#include "services/dashboard/conda/pip_sandbox.hpp"

#include <fmt/format.h>

#include "support/endpoints.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace tessellar::conda {

std::string pep503_name(std::string_view name) {
  std::string normalised;
  bool separator_pending = false;
  for (const char c : name) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    if (lower || upper || digit) {
      // The dash waits until a letter or digit follows, which merges runs and leaves none at the
      // ends: "_Foo.-Bar_" becomes "foo-bar".
      if (separator_pending && !normalised.empty()) normalised += '-';
      separator_pending = false;
      normalised += upper ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (c == '-' || c == '.' || c == '_') {
      separator_pending = true;
    }
  }
  return normalised;
}

namespace {

std::filesystem::path pip_cache_dir(const std::filesystem::path& data_root) {
  return data_root / "mamba" / "pip-cache";
}

}  // namespace

support::EnvPairs pip_isolation_env(const std::filesystem::path& data_root) {
  return {{"PYTHONNOUSERSITE", "1"},
          {"PIP_USER", "0"},
          {"PIP_CACHE_DIR", support::path_text(pip_cache_dir(data_root))},
          {"PYTHONPATH", ""}};
}

error::Result<std::filesystem::path> ensure_pip_cache_dir(const std::filesystem::path& data_root) {
  const std::filesystem::path folder = pip_cache_dir(data_root);
  std::error_code ec;
  // A folder that already exists is not an error, so repeated calls succeed; with the error_code
  // overload a file system failure arrives in ec instead of as an exception.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return error::fail(
        error::AppError::io(fmt::format("无法创建 pip 缓存目录 {}: {}", support::path_text(folder), ec.message())));
  }
  return folder;
}

error::Result<std::filesystem::path> resolve_prefix_python(const std::filesystem::path& prefix) {
  for (const char* name : {"python", "python3"}) {
    if (auto candidate = prefix / "bin" / name; support::is_existing_file(candidate)) return candidate;
  }
  return error::fail(error::AppError::conda(fmt::format("未找到环境内 Python: {}", support::path_text(prefix))));
}

std::vector<std::string> build_pip_install_args(const std::vector<std::string>& requirements) {
  std::vector<std::string> args{"-m",          "pip",
                                "install",     "--no-input",
                                "--no-user",   "--disable-pip-version-check",
                                "--index-url", support::endpoints().python_package_index};
  args.insert(args.end(), requirements.begin(), requirements.end());
  return args;
}

std::vector<std::string> build_pip_uninstall_args(const std::vector<std::string>& names) {
  // "-y" answers pip's confirmation question in advance, so the run does not stop to wait for
  // input.
  std::vector<std::string> args{"-m", "pip", "uninstall", "-y", "--disable-pip-version-check"};
  args.insert(args.end(), names.begin(), names.end());
  return args;
}

}  // namespace tessellar::conda
