/*
 * Checks a request for a generic command-line task, finds the program and environment of its tool,
 * and starts a background task with both. The checks run in a fixed order (id, tool, working
 * directory) and all come before the start, so a refused request starts nothing. The finished
 * engine request is moved into the task's closure, because the task goes on after the launch call
 * has returned.
 */
#include "executor/cli_task.hpp"

#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "executor/engine.hpp"
#include "logs/logger.hpp"
#include "support/json_record.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "toolchain/toolchain_paths.hpp"

// "conda" is still accepted from older front ends; the tool's own name comes first for writing.
TESSELLAR_JSON_ENUM(tessellar::executor::CliTool, enum_text(R::Micromamba, "micromamba"),
                    enum_text(R::Micromamba, "conda"), enum_text(R::Gcloud, "gcloud"));

namespace tessellar::executor {
namespace {

namespace fs = std::filesystem;

std::string trimmed(std::string_view text) { return std::string(support::trim_unicode(text)); }

error::Result<ResolvedTool> resolve_micromamba(const config::AppSettings& settings) {
  const fs::path data_dir = toolchain::tessellar_data_dir();
  const fs::path program = toolchain::micromamba_bin(data_dir);
  // Only the copy in the data directory is considered; when it is missing the request fails
  // instead of falling back to a PATH search.
  if (!support::is_existing_file(program)) {
    return error::fail(error::AppError::conda("内置 micromamba 未就绪，请先完成欢迎页环境安装"));
  }
  // MAMBA_ROOT_PREFIX puts environments and the package cache under the data directory, apart from
  // other installations of the user.
  ResolvedTool tool{support::path_text(program), {{"MAMBA_ROOT_PREFIX", support::path_text(data_dir / "mamba")}}};
  // A blank setting adds no pair at all, rather than a variable with an empty value.
  if (auto env = trimmed(settings.conda.default_environment); !env.empty())
    tool.envs.emplace_back("CONDA_DEFAULT_ENV", env);
  return tool;
}

error::Result<ResolvedTool> resolve_gcloud(const config::AppSettings& settings) {
  constexpr std::string_view kTool = "gcloud";
  const std::string configured = trimmed(settings.gcloud.executable_path);
  if (configured.empty()) return error::fail(error::AppError::gcloud("未配置 gcloud 可执行路径，请先在设置中填写"));
  const fs::path path(configured);
  // A relative path would be resolved against the current directory of the process, so its meaning
  // could change.
  if (!path.is_absolute())
    return error::fail(error::AppError::config(fmt::format("{} 路径必须是绝对路径: {}", kTool, configured)));
  if (!support::is_existing_file(path)) {
    return error::fail(error::AppError::config(fmt::format("{} 可执行文件不存在: {}", kTool, configured)));
  }
  // Links are followed first, so the name check below sees the real file and the child runs the
  // resolved path. The error_code overload turns a failure into a Config error instead of an
  // exception.
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    return error::fail(
        error::AppError::config(fmt::format("无法解析 {} 路径 {}: {}", kTool, configured, ec.message())));
  }
  const std::string name = support::to_ascii_lower(canonical.filename().native());
  // The name check only warns: a file named GCloud is lowered to gcloud and passes quietly, while
  // run.sh, or a name that is not valid UTF-8, is logged and still accepted.
  if (!support::is_valid_utf8(name) || name.find(kTool) == std::string::npos) {
    logs::warn("executor", "{} 路径文件名未包含预期关键字，仍允许执行: {}", kTool, support::path_text(canonical));
  }
  ResolvedTool tool{support::path_text(canonical), {}};
  // The CLOUDSDK_CORE_ variables override the active gcloud configuration for this child alone; a
  // blank setting leaves that configuration in force.
  if (auto project = trimmed(settings.gcloud.current_project); !project.empty()) {
    tool.envs.emplace_back("CLOUDSDK_CORE_PROJECT", project);
  }
  if (auto account = trimmed(settings.gcloud.active_account); !account.empty()) {
    tool.envs.emplace_back("CLOUDSDK_CORE_ACCOUNT", account);
  }
  return tool;
}

}  // namespace

std::optional<std::chrono::seconds> cli_task_time_limit(std::optional<std::uint64_t> timeout_secs) {
  const std::uint64_t secs = timeout_secs.value_or(DEFAULT_TIMEOUT_SECS);
  // Checked before the cast, because the signed seconds type cannot hold the upper range of the
  // unsigned input. A request of 90 gives 90 s, none given gives 3600 s, and 0 gives no limit.
  if (secs == 0 || secs > static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max())) {
    return std::nullopt;
  }
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(secs));
}

error::Result<ResolvedTool> resolve_tool_executable(CliTool tool, const config::GlobalConfigState& config) {
  // One snapshot serves the whole resolution, so path, project and account come from the same
  // reading of the settings.
  const config::AppSettings settings = config.snapshot();
  // Anything but Micromamba goes to the gcloud branch, so a new enumerator needs a case of its own
  // here.
  return tool == CliTool::Micromamba ? resolve_micromamba(settings) : resolve_gcloud(settings);
}

error::Result<StartCliTaskResponse> launch_cli_task(const EventEmitter& emit, const config::GlobalConfigState& config,
                                                    const TaskRegistry& registry, StartCliTaskArgs args) {
  // Trimming serves the blank test only; the id is registered as received, so a stop request has
  // to send exactly the same characters.
  if (support::trim_unicode(args.task_id).empty()) return error::fail(error::AppError::config("task_id 不能为空"));
  auto tool = resolve_tool_executable(args.tool, config);
  if (!tool) return error::fail(std::move(tool.error()));

  std::optional<fs::path> cwd;
  // A blank directory counts as none given; any other must exist, or the request is refused before
  // a task starts.
  if (args.cwd && !support::trim_unicode(*args.cwd).empty()) {
    if (!support::is_existing_directory(*args.cwd)) {
      return error::fail(error::AppError::config(fmt::format("工作目录不存在: {}", *args.cwd)));
    }
    cwd = fs::path(*args.cwd);
  }

  EngineRequest request;
  // Copied, not moved: args.task_id is still needed for the registration below.
  request.task_id = args.task_id;
  request.program = std::move(tool->program);
  request.args = std::move(args.args);
  request.envs = std::move(tool->envs);
  request.cwd = std::move(cwd);
  request.timeout = cli_task_time_limit(args.timeout_secs);
  return start_background_task(registry, std::move(args.task_id), emit,
                               [request = std::move(request)](StartedTask task) mutable {
                                 // Moving the request out of the closure is why the lambda is
                                 // mutable, and it makes the closure good for one call only.
                                 run_engine(task.emit, task.registry, std::move(request), std::move(task.cancel));
                               });
}

}  // namespace tessellar::executor
