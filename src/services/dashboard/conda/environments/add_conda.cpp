/*
 * Creates a private conda environment as a background task and reports how it ended.
 * prepare_create_environment checks the request and gathers what the run needs in a
 * PreparedCreate; start_create_sandbox_environment hands that plan to a task, in which
 * run_create_task takes the write lock, marks the prefix, runs the steps and inspects the outcome.
 * Errors found while preparing go back to the caller, while those inside the task travel in its
 * finishing event. The prefix is tested twice, at the request and again under the lock, because it
 * may be taken in between.
 */
#include "services/dashboard/conda/environments/add_conda.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "executor/engine.hpp"
#include "logs/logger.hpp"
#include "services/dashboard/conda/catalogue/geo_catalog.hpp"
#include "services/dashboard/conda/catalogue/pip_sandbox.hpp"
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "services/dashboard/conda/environments/env_task_events.hpp"
#include "services/dashboard/conda/environments/interrupted_creations.hpp"
#include "services/dashboard/conda/environments/write_lock_stages.hpp"
#include "services/dashboard/cuda/add_pytorch.hpp"
#include "support/file_write.hpp"
#include "support/json_record.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::CreateEnvPayload, field("volumeName", &R::volume_name),
                            field("envName", &R::env_name), field("pythonVersion", &R::python_version),
                            field("channels", &R::channels), field("initialPackages", &R::initial_packages),
                            field("pytorchVariant", &R::pytorch_variant));

TESSELLAR_JSON_RECORD(tessellar::conda::CreateEnvResult, field("envName", &R::env_name), field("prefix", &R::prefix),
                      field("pythonPath", &R::python_path));

TESSELLAR_JSON_RECORD(tessellar::conda::CondaCreateFinishedPayload, field("taskId", &R::task_id),
                      field("status", &R::status), field("result", &R::result), field("message", &R::message));

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
namespace status = executor::task_status;

// Compared as whole text after trimming: "3.11" passes, "3.11.4" does not.
constexpr std::string_view kPythonVersions[] = {"3.10", "3.11", "3.12"};
// Must stay in lower case, because normalize_channels lowers each entry before looking it up here.
constexpr std::string_view kChannels[] = {"conda-forge", "defaults"};

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void add_pip_once(std::vector<std::string>& conda_packages) {
  if (!contains(conda_packages, "pip")) conda_packages.emplace_back("pip");
}

// For Python 3.11, the channel conda-forge and the package numpy, the arguments after the prefix
// are python=3.11 --override-channels -c conda-forge numpy. The override keeps channels from
// configuration files out, so only the checked ones are used, and -y is needed because nobody can
// answer a prompt. The order of the channels is kept, as it sets their priority.
std::vector<std::string> create_args(const fs::path& prefix, std::string_view python_version,
                                     const std::vector<std::string>& channels,
                                     const std::vector<std::string>& conda_packages) {
  std::vector<std::string> args{"create",
                                "-y",
                                "-p",
                                support::path_text(prefix),
                                fmt::format("python={}", python_version),
                                "--override-channels"};
  for (const auto& channel : channels) {
    args.emplace_back("-c");
    args.push_back(channel);
  }
  args.insert(args.end(), conda_packages.begin(), conda_packages.end());
  return args;
}

// Gives one to four requests in the order they must run: the creation, the pip packages if there
// are any, and for PyTorch an installation followed by its verification. Nothing is started here;
// the only error comes from the PyTorch arguments.
error::Result<std::vector<executor::EngineRequest>> create_steps(const PreparedCreate& plan) {
  const auto step = [&](fs::path program, std::vector<std::string> args, support::EnvPairs envs,
                        std::uint8_t progress_mode) {
    executor::EngineRequest request;
    request.task_id = plan.task_id;
    request.program = std::move(program);
    request.args = std::move(args);
    request.envs = std::move(envs);
    request.timeout = support::timings().environment_step_limit;
    // The finishing event is left to run_create_task, which sends it after the whole sequence and
    // its own inspection, not after a single step.
    request.caller_emits_finish = true;
    request.progress_mode = progress_mode;
    return request;
  };
  std::vector<executor::EngineRequest> steps;
  steps.push_back(step(plan.program, plan.args, plan.env, 1));
  // The later steps name no clean-up path, so a failed pip installation does not ask for the conda
  // environment already built to be removed.
  steps.back().cleanup_paths.push_back(plan.prefix);

  // This interpreter does not exist yet while the list is built; the creation step puts it there,
  // which is why that step has to come first.
  const fs::path python = plan.prefix / "bin" / "python";
  support::EnvPairs pip_env = plan.env;
  // Added to a copy, so the creation step keeps the plain toolchain environment and only the pip
  // installations get the isolation.
  for (auto& pair : pip_isolation_env(plan.data_dir)) pip_env.push_back(std::move(pair));
  if (!plan.pip_packages.empty()) steps.push_back(step(python, build_pip_install_args(plan.pip_packages), pip_env, 2));
  if (plan.with_pytorch) {
    auto install = cuda::pytorch_install_engine_args(plan.pytorch_variant);
    if (!install) return error::fail(std::move(install.error()));
    steps.push_back(step(python, std::move(install->args), pip_env, 2));
    auto verify = cuda::build_pytorch_verify_step_unchecked(plan.prefix, install->verify_cuda);
    steps.push_back(step(*verify.python, std::move(verify.args), std::move(verify.env), 0));
  }
  return steps;
}

}  // namespace

// An absent or empty list means conda-forge. Duplicates are dropped after trimming and lowering,
// with the first place kept: "Conda-Forge", "defaults", "conda-forge" gives conda-forge, defaults.
// A blank entry fails the request, whereas normalize_packages skips one.
error::Result<std::vector<std::string>> normalize_channels(const std::optional<std::vector<std::string>>& channels) {
  if (!channels || channels->empty()) return std::vector<std::string>{"conda-forge"};
  std::vector<std::string> kept;
  for (const auto& entry : *channels) {
    const std::string_view trimmed = support::trim_unicode(entry);
    if (trimmed.empty()) return error::fail(error::AppError::conda("通道名称不能为空"));
    std::string channel = support::to_ascii_lower(trimmed);
    if (std::find(std::begin(kChannels), std::end(kChannels), channel) == std::end(kChannels)) {
      return error::fail(
          error::AppError::conda(fmt::format("不支持的通道 '{}'，仅允许: {}", channel, fmt::join(kChannels, ", "))));
    }
    if (!contains(kept, channel)) kept.push_back(std::move(channel));
  }
  return kept;
}

// One illegal name refuses the whole list, so nothing is installed in part. Duplicates stay:
// "NumPy", a blank and "numpy" give numpy twice.
error::Result<std::vector<std::string>> normalize_packages(const std::optional<std::vector<std::string>>& packages) {
  std::vector<std::string> names;
  if (!packages) return names;
  for (const auto& entry : *packages) {
    const std::string_view trimmed = support::trim_unicode(entry);
    if (trimmed.empty()) continue;
    if (!is_safe_search_query(trimmed)) {
      return error::fail(error::AppError::conda(fmt::format("包名非法（仅允许字母数字与 ._-）: {}", trimmed)));
    }
    names.push_back(support::to_ascii_lower(trimmed));
  }
  return names;
}

// Runs before the task exists, so the caller gets each refusal as a direct answer. The names,
// version and packages are checked first, and the volume and the prefix on disk only after them.
error::Result<PreparedCreate> prepare_create_environment(const CreateEnvPayload& payload) {
  auto env_name = validate_env_name(payload.env_name, EnvOperation::Create);
  if (!env_name) return error::fail(std::move(env_name.error()));

  const std::string python_version(support::trim_unicode(payload.python_version));
  if (std::find(std::begin(kPythonVersions), std::end(kPythonVersions), python_version) == std::end(kPythonVersions)) {
    return error::fail(error::AppError::conda(
        fmt::format("不支持的 Python 版本 '{}'，可选: {}", python_version, fmt::join(kPythonVersions, ", "))));
  }
  auto channels = normalize_channels(payload.channels);
  if (!channels) return error::fail(std::move(channels.error()));
  auto packages = normalize_packages(payload.initial_packages);
  if (!packages) return error::fail(std::move(packages.error()));

  auto [conda_packages, pip_packages] = partition_pypi_only_packages(std::move(*packages));
  // The pip steps run with the new environment's own interpreter, so the creation step has to
  // install pip along with it.
  if (!pip_packages.empty()) add_pip_once(conda_packages);
  const bool with_pytorch = contains(conda_packages, "pytorch") || contains(pip_packages, "pytorch");
  // PyTorch has its own steps in create_steps, so it leaves both lists; otherwise it would be
  // installed a second time. A request for numpy and pytorch, with numpy left to conda, ends as
  // the conda packages numpy and pip with with_pytorch set.
  std::erase(conda_packages, "pytorch");
  std::erase(pip_packages, "pytorch");
  std::optional<std::string> pytorch_variant;
  if (with_pytorch) {
    auto install = cuda::pytorch_install_engine_args(payload.pytorch_variant);
    if (!install) return error::fail(std::move(install.error()));
    add_pip_once(conda_packages);
    // Stores the variant that was settled on, not the text of the request, so create_steps later
    // works from this decision.
    pytorch_variant = install->verify_cuda ? "cuda" : "cpu";
  }

  auto toolchain = volume_toolchain(payload.volume_name, EnvsFolder::CreateNamingEnvs);
  if (!toolchain) return error::fail(std::move(toolchain.error()));
  const fs::path prefix = toolchain->data_dir / "envs" / *env_name;
  // An early answer for the user; it does not reserve the name, so run_create_task asks again
  // under the lock.
  if (auto free = ensure_prefix_free(*env_name, prefix); !free) return error::fail(std::move(free.error()));

  // The task id depends on the environment's name alone: ml gives create-conda-env-ml whichever
  // volume was chosen.
  PreparedCreate plan{
      .task_id = fmt::format("create-conda-env-{}", *env_name),
      .env_name = *env_name,
      .data_dir = toolchain->data_dir,
      .prefix = prefix,
      .program = std::move(toolchain->program),
      .args = create_args(prefix, python_version, *channels, conda_packages),
      .env = std::move(toolchain->env),
      .pip_packages = std::move(pip_packages),
      .pytorch_variant = std::move(pytorch_variant),
      .with_pytorch = with_pytorch,
  };
  logs::info("add_conda", "准备创建环境 task_id={} volume={} data_dir={} prefix={} program={} args={}", plan.task_id,
             payload.volume_name, support::path_text(plan.data_dir), support::path_text(plan.prefix),
             support::path_text(plan.program), support::debug_list(plan.args));
  return plan;
}

error::Result<executor::StartCliTaskResponse> start_create_sandbox_environment(const executor::EventEmitter& emit,
                                                                               const CreateEnvPayload& payload,
                                                                               const executor::TaskRegistry& registry) {
  auto plan = prepare_create_environment(payload);
  if (!plan) return error::fail(std::move(plan.error()));
  // Copied out first, because the order in which call arguments are evaluated is not fixed and the
  // lambda's capture moves the plan away.
  std::string task_id = plan->task_id;
  // The lambda is mutable so that it can move its captured plan and the cancel receiver on; it can
  // therefore run only once.
  return executor::start_background_task(
      registry, std::move(task_id), emit, [plan = std::move(*plan)](executor::StartedTask task) mutable {
        run_create_task(task.emit, task.registry, std::move(plan), std::move(task.cancel));
      });
}

// The order is fixed: lock, parent folder, second test of the prefix, mark, then the steps.
// Failures before the engine starts leave through fail_before_micromamba, later ones through
// fail_after_run or finish, and each path returns at once so that the task ends with a single
// outcome.
void run_create_task(const executor::EventEmitter& emit, const executor::TaskRegistry& registry, PreparedCreate plan,
                     executor::CancelReceiver cancel) {
  const EnvTaskEvents<CreateEnvResult> events(emit, plan.task_id, emit_finished);
  // Usable only until cancel is moved into run_engine_sequence, since it reads the receiver's
  // generation.
  const auto fail_before_micromamba = [&](std::string message) {
    events.fail_before_run(registry, cancel.generation(), std::move(message));
  };
  // Kept in a named object to the end of the function, so that it outlives the steps, the final
  // inspection and a rollback; a temporary would be destroyed at the end of this statement.
  const auto held = take_write_lock(emit, plan.task_id, plan.data_dir);
  if (!held.cleared) return fail_before_micromamba(error::display_text(held.cleared.error()));
  events.progress("prepareEnvDir", 0.08);
  std::error_code ec = support::create_folder_or_own_link(plan.prefix.parent_path());
  if (ec) return fail_before_micromamba(fmt::format("创建环境目录失败: {}", ec.message()));
  // Another creation or an import may have made this environment since the request was
  // checked; its folder must not become this task's clean-up path.
  if (auto free = ensure_prefix_free(plan.env_name, plan.prefix); !free) {
    return fail_before_micromamba(error::display_text(free.error()));
  }
  // Placed only once the prefix is known to be free, because ensure_prefix_free starts by clearing
  // away an interrupted creation at that very path. Like the lock, it lives until the function
  // returns.
  const auto mark = InProgressMark::place(plan.prefix, std::nullopt);
  if (!mark) return fail_before_micromamba(error::display_text(mark.error()));

  events.progress("startingMicromamba", 0.10);
  auto steps = create_steps(plan);
  if (!steps) return fail_before_micromamba(error::display_text(steps.error()));
  auto ran = executor::run_engine_sequence(emit, registry, std::move(*steps), std::move(cancel));
  if (ran) {
    events.progress("verifyingEnv", 0.97);
    auto result = finalize_environment(plan.env_name, plan.prefix);
    if (!result) {
      // Every step succeeded, yet the folder is not a usable environment. Left in place, it would
      // make ensure_prefix_free refuse the same name at the next attempt.
      rollback_prefix(plan.prefix);
      return events.fail_after_run(error::display_text(result.error()));
    }
    events.progress("writingEnvMeta", 0.99);
    events.progress("createEnvDone", 1.0);
    return events.succeed(std::move(*result));
  }
  auto stopped = stopped_run(ran.error(), "创建超时");
  // A failed run may still have left a usable environment.
  std::optional<CreateEnvResult> kept;
  // If the creation succeeded and a pip step then failed, conda-meta and the interpreter are
  // there, so the event says failed but still carries the result. With any other outcome no result
  // is attached.
  if (stopped.outcome == status::failed) {
    if (auto result = finalize_environment(plan.env_name, plan.prefix)) kept = std::move(*result);
  }
  events.finish(stopped.outcome, std::move(kept), std::move(stopped.message));
}

error::Result<void> ensure_prefix_free(std::string_view env_name, const fs::path& prefix) {
  // Comes before the test, so that the remains of an interrupted creation do not count as an
  // existing environment and block the name.
  remove_interrupted_creation(prefix);
  std::error_code ec;
  if (!fs::exists(prefix, ec)) return {};
  return error::fail(error::AppError::conda(fmt::format("该卷沙箱中已存在名为 '{}' 的环境，请更换名称", env_name)));
}

// Judges by the files on disk alone and runs nothing, so it serves after a successful and a failed
// run alike. The conda-meta folder is required because an interpreter by itself does not make a
// conda environment.
error::Result<CreateEnvResult> finalize_environment(std::string_view env_name, const fs::path& prefix) {
  auto python = resolve_prefix_python(prefix);
  if (!python) {
    return error::fail(error::AppError::conda(fmt::format("未找到 Python 可执行文件: {}", support::path_text(prefix))));
  }
  if (!support::is_existing_directory(prefix / "conda-meta") || !support::is_existing_file(*python)) {
    return error::fail(error::AppError::conda("环境完整性校验失败：未找到 conda-meta 或 Python 可执行文件"));
  }
  return CreateEnvResult{std::string(env_name), support::path_text(prefix), support::path_text(*python)};
}

void rollback_prefix(const fs::path& prefix, std::string_view log_target) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone is still found;
  // remove_all then deletes the link and not what it points to.
  if (!fs::exists(fs::symlink_status(prefix, ec))) return;
  fs::remove_all(prefix, ec);
  // A failed removal is only logged, so the caller can go on to report the error that led to the
  // rollback.
  if (ec) {
    logs::error(log_target, "回滚半成品环境失败 {}: {}", support::path_text(prefix), ec.message());
  } else {
    logs::warn(log_target, "已回滚半成品环境目录: {}", support::path_text(prefix));
  }
}

// Handed to EnvTaskEvents as the function that sends the finishing event, which gives each outcome
// the same payload shape; result and message may be absent.
void emit_finished(const executor::EventEmitter& emit, std::string_view task_id, std::string_view outcome,
                   std::optional<CreateEnvResult> result, std::optional<std::string> message) {
  const CondaCreateFinishedPayload payload{std::string(task_id), std::string(outcome), std::move(result),
                                           std::move(message)};
  executor::emit_quietly(emit, kCondaCreateFinishedEvent, support::to_json(payload));
}

}  // namespace tessellar::conda
