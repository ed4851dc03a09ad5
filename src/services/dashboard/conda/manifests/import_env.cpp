/*
 * Recreates an environment from a YAML manifest, or only parses the text and returns what an
 * import would use. Both ways load and sanitize the text alike. For an import, prepare_import then
 * makes a plan of paths, arguments and pip work and writes the cleaned manifest to a file; the
 * background task takes the micromamba write lock, runs the engine steps, checks the new prefix
 * and installs the remaining pip packages. The manifest file belongs to the plan: the task deletes
 * it when it ends, and the starter does so when the task could not start.
 */
#include "services/dashboard/conda/manifests/import_env.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "executor/engine.hpp"
#include "logs/logger.hpp"
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "services/dashboard/conda/environments/add_conda.hpp"
#include "services/dashboard/conda/environments/env_task_events.hpp"
#include "services/dashboard/conda/environments/interrupted_creations.hpp"
#include "services/dashboard/conda/environments/write_lock_stages.hpp"
#include "services/dashboard/conda/manifests/manifest_lines.hpp"
#include "services/dashboard/conda/manifests/manifest_sanitize.hpp"
#include "services/dashboard/conda/manifests/portable_env_manifest.hpp"
#include "support/file_write.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::ParseEnvYmlPayload, field("filePath", &R::file_path),
                            field("yamlText", &R::yaml_text), field("envNameOverride", &R::env_name_override));

TESSELLAR_JSON_LOCAL_RECORD(tessellar::conda::ImportDepInfo, field("name", &R::name), field("version", &R::version));

TESSELLAR_JSON_RECORD(tessellar::conda::ParseEnvYmlResult, field("envName", &R::env_name),
                      field("originalName", &R::original_name), field("pythonVersion", &R::python_version),
                      field("channels", &R::channels), field("dependencies", &R::dependencies),
                      field("packageCount", &R::package_count), field("cleanedYaml", &R::cleaned_yaml),
                      field("warnings", &R::warnings), field("sourcePlatformHint", &R::source_platform_hint),
                      field("nameValidForSandbox", &R::name_valid_for_sandbox),
                      field("pipSectionDropped", &R::pip_section_dropped),
                      field("buildsStripped", &R::builds_stripped));

TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::ImportEnvPayload, field("volumeName", &R::volume_name),
                            field("filePath", &R::file_path), field("yamlText", &R::yaml_text),
                            field("envNameOverride", &R::env_name_override));

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
namespace status = executor::task_status;
using error::AppError;

constexpr std::string_view kManifestSuffix = ".environment.yml";

tl::unexpected<AppError> io_failure(std::string message) { return error::fail(AppError::io(std::move(message))); }

// Used by the parse and the import alike, so that the name, pins and warnings a user is shown are
// the ones the import acts on.
error::Result<SanitizedImport> load_and_sanitize(const std::optional<std::string>& yaml_text,
                                                 const std::optional<std::string>& file_path,
                                                 const std::optional<std::string>& env_name_override) {
  auto text = load_yml_text(yaml_text, file_path);
  if (!text) return error::fail(std::move(text.error()));
  return parse_and_sanitize(*text, env_name_override);
}

// A dependency without a version becomes the bare name, which leaves the choice to pip; "rasterio"
// with "1.3.9" becomes "rasterio==1.3.9".
std::string pip_requirement(const PortableDep& dep) {
  return dep.version.empty() ? dep.name : fmt::format("{}=={}", dep.name, dep.version);
}

// The target is given as a path with -p, so the name inside the manifest does not decide where the
// environment goes. --override-channels shuts out channels from the user's configuration; the -c
// options keep the manifest's order, which is their priority.
std::vector<std::string> micromamba_args(const fs::path& prefix, const fs::path& manifest,
                                         const std::vector<std::string>& channels) {
  std::vector<std::string> args{
      "create", "-y", "-p", support::path_text(prefix), "-f", support::path_text(manifest), "--override-channels"};
  for (const auto& channel : channels) {
    args.emplace_back("-c");
    args.push_back(channel);
  }
  return args;
}

// `failure` is a format string for two values, the path and the system's message. fmt::runtime
// skips the compile-time check, so a string that asks for more would throw while the error is
// being reported.
error::Result<void> create_folder(const fs::path& folder, std::string_view failure, const fs::path& shown) {
  const std::error_code ec = support::create_real_folder(folder);
  if (ec) return io_failure(fmt::format(fmt::runtime(failure), support::path_text(shown), ec.message()));
  return {};
}

// The error is dropped on purpose: a leftover manifest must not change how the import ends or hide
// an earlier failure.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

executor::EngineRequest import_step(const PreparedImport& plan, fs::path program, std::vector<std::string> args,
                                    support::EnvPairs envs, std::uint8_t progress_mode) {
  executor::EngineRequest request;
  request.task_id = plan.task_id;
  request.program = std::move(program);
  request.args = std::move(args);
  request.envs = std::move(envs);
  // The limit is set on each step's request, not shared out over the whole import.
  request.timeout = support::timings().environment_step_limit;
  // These steps are only a part of the task. import_under_lock sends the final event itself, after
  // the prefix check and the pip packages.
  request.caller_emits_finish = true;
  request.progress_mode = progress_mode;
  return request;
}

// micromamba from the cleaned manifest, then the manifest's PyTorch with its check.
std::vector<executor::EngineRequest> import_steps(const PreparedImport& plan) {
  std::vector<executor::EngineRequest> steps;
  steps.push_back(import_step(plan, plan.program, plan.args, plan.env, 1));
  // Only the micromamba step names the prefix for clean-up; the PyTorch steps run in a finished
  // environment, which is worth keeping when they fail.
  steps.back().cleanup_paths = {plan.prefix};
  if (plan.pytorch) {
    // A copy, because the isolation pairs are meant for pip alone and plan.env also serves
    // micromamba.
    support::EnvPairs pip_env = plan.env;
    for (auto& pair : pip_isolation_env(plan.data_dir)) pip_env.push_back(std::move(pair));
    // This interpreter does not exist yet when the list is built. The micromamba step creates it,
    // so the steps must run in this order.
    steps.push_back(import_step(plan, plan.prefix / "bin" / "python", plan.pytorch->args, std::move(pip_env), 2));
    auto verify = cuda::build_pytorch_verify_step_unchecked(plan.prefix, plan.pytorch->verify_cuda);
    steps.push_back(import_step(plan, *verify.python, std::move(verify.args), std::move(verify.env), 0));
  }
  return steps;
}

// The manifest's pip packages as requirements; PyTorch ("torch" or "pytorch") goes to the
// PyTorch install instead, its build read from the version label.
error::Result<void> route_pip_packages(const PortableEnvManifest& manifest, PreparedImport& plan) {
  for (const auto& dep : manifest.pip_dependencies) {
    if (dep.name != "pytorch") {
      plan.pip_requirements.push_back(pip_requirement(dep));
      continue;
    }
    const cuda::PytorchVariant variant = cuda::variant_from_pip_version(dep.version);
    // prepare_import calls this before it touches the data root, so a refusal here leaves no
    // folder or manifest file behind.
    if (variant == cuda::PytorchVariant::Cuda) {
      if (auto available = cuda::check_cuda_builds(); !available) return error::fail(std::move(available.error()));
    }
    // Of the version only the variant reaches the install arguments. The flag beside them makes
    // the later check ask for CUDA too.
    plan.pytorch =
        cuda::PytorchInstallArgs{cuda::build_pytorch_pip_install_args(variant), variant == cuda::PytorchVariant::Cuda};
  }
  return {};
}

// From the write lock on: micromamba, the check of the new prefix and the pip packages.
void import_under_lock(const executor::EventEmitter& emit, const executor::TaskRegistry& registry,
                       const PreparedImport& plan, executor::CancelReceiver cancel,
                       const error::Result<void>& cleared) {
  const EnvTaskEvents<CreateEnvResult> events(emit, plan.task_id, emit_finished);
  // For failures before the engine runs. It reads the generation from `cancel`, which is moved
  // into run_engine_sequence further down, so it must not be called after that.
  const auto fail_before_micromamba = [&](const AppError& error) {
    events.fail_before_run(registry, cancel.generation(), error::display_text(error));
  };
  // The clean-up's failure is reported only here, with the lock still held, because
  // take_write_lock has no way to end the task.
  if (!cleared) return fail_before_micromamba(cleared.error());
  // A creation or import of the same name may have made this prefix while this task waited;
  // it is not this task's to clean up.
  if (auto free = ensure_prefix_free(plan.env_name, plan.prefix); !free) return fail_before_micromamba(free.error());
  // Placed only once the prefix is known to be free, or another task's environment would get the
  // mark. The local variable keeps it alive through the run, the check and the pip packages.
  const auto mark = InProgressMark::place(plan.prefix, plan.manifest_path);
  if (!mark) return fail_before_micromamba(mark.error());

  events.progress("solvingFromSpec", 0.10);
  if (auto ran = executor::run_engine_sequence(emit, registry, import_steps(plan), std::move(cancel)); !ran) {
    auto stopped = stopped_run(ran.error(), "导入超时");
    // A failed PyTorch step leaves the environment micromamba made.
    std::optional<CreateEnvResult> kept;
    // Another outcome than a failure, or an import without PyTorch, reports no environment.
    // Otherwise finalize_environment decides whether there is one: when it returns an error,
    // `kept` stays empty and only the failure goes out.
    if (stopped.outcome == status::failed && plan.pytorch) {
      if (auto result = finalize_environment(plan.env_name, plan.prefix)) kept = std::move(*result);
    }
    return events.finish(stopped.outcome, std::move(kept), std::move(stopped.message));
  }

  events.progress("verifyingEnv", 0.97);
  auto result = finalize_environment(plan.env_name, plan.prefix);
  if (!result) {
    // Removed before the failure is reported; a folder left here would make ensure_prefix_free
    // refuse the next attempt under the same name.
    rollback_prefix(plan.prefix, "import_env");
    return events.fail_after_run(error::display_text(result.error()));
  }
  // pip comes after the check because it needs a working environment. The call blocks and is still
  // under the write lock, so other tasks that take that lock wait for it.
  if (!plan.pip_requirements.empty()) {
    events.progress("installingPip", 0.98);
    if (auto pip = install_pypi_packages_blocking(plan.prefix, plan.data_dir, plan.pip_requirements); !pip) {
      const std::string message = error::display_text(pip.error());
      logs::error("import_env", "导入后 pip 安装失败（环境已保留）: {}", message);
      // The result travels with the failure, so that the receiver learns the environment exists
      // although some packages are missing.
      return events.fail_after_run(message, std::move(*result));
    }
  }
  events.progress("importEnvDone", 1.0);
  events.succeed(std::move(*result));
}

}  // namespace

error::Result<ParseEnvYmlResult> parse_environment_yml(ParseEnvYmlPayload payload) {
  auto sanitized = load_and_sanitize(payload.yaml_text, payload.file_path, payload.env_name_override);
  if (!sanitized) return error::fail(std::move(sanitized.error()));
  // A reference into `sanitized`. Only that object's other members are moved out below, so the
  // manifest is still whole when the YAML is rendered from it.
  PortableEnvManifest& manifest = sanitized->manifest;
  std::vector<ImportDepInfo> dependencies;
  // Conda entries come first and pip entries after them, in one list that does not tell them
  // apart; the count covers both.
  for (const auto* list : {&manifest.dependencies, &manifest.pip_dependencies}) {
    for (const auto& dep : *list) dependencies.push_back({dep.name, dep.version});
  }
  const auto count =
      static_cast<std::uint32_t>(std::min<std::size_t>(dependencies.size(), std::numeric_limits<std::uint32_t>::max()));
  // A name that breaks the rules is no error here but is reported in name_valid_for_sandbox, so
  // that the caller can supply another; prepare_import refuses it.
  return ParseEnvYmlResult{
      .env_name = manifest.name,
      .original_name = std::move(sanitized->original_name),
      .python_version = manifest.python_version,
      .channels = manifest.channels,
      .dependencies = std::move(dependencies),
      .package_count = count,
      .cleaned_yaml = render_environment_yml_inner(manifest, true),
      .warnings = std::move(sanitized->warnings),
      .source_platform_hint = std::move(sanitized->source_platform_hint),
      .name_valid_for_sandbox = sanitized->name_valid_for_sandbox,
      .pip_section_dropped = sanitized->pip_section_dropped,
      .builds_stripped = sanitized->builds_stripped,
  };
}

// Whatever can be refused at once is refused here, before a task exists. Checks on the text come
// first, then the toolchain and the prefix; the manifest file is written last, so no refusal
// before it leaves one behind.
error::Result<PreparedImport> prepare_import(const ImportEnvPayload& payload) {
  auto sanitized = load_and_sanitize(payload.yaml_text, payload.file_path, payload.env_name_override);
  if (!sanitized) return error::fail(std::move(sanitized.error()));
  if (!sanitized->name_valid_for_sandbox) {
    return error::fail(AppError::conda(
        fmt::format("环境名「{}」不符合沙箱规则，请通过 envNameOverride 指定合法名称（最长 {}，字母数字下划线）",
                    sanitized->original_name, kMaxEnvNameBytes)));
  }
  const PortableEnvManifest& manifest = sanitized->manifest;
  // The id depends on the name alone: "geo" gives "import-conda-env-geo" on whichever volume, so
  // two imports of that name share it. The empty fields wait for the toolchain, which supplies the
  // paths.
  PreparedImport plan{
      .task_id = fmt::format("import-conda-env-{}", manifest.name),
      .env_name = manifest.name,
      .data_dir = {},
      .prefix = {},
      .manifest_path = {},
      .program = {},
      .args = {},
      .env = {},
      .pip_requirements = {},
      .pytorch = std::nullopt,
  };
  if (auto routed = route_pip_packages(manifest, plan); !routed) return error::fail(std::move(routed.error()));
  auto toolchain = volume_toolchain(payload.volume_name, EnvsFolder::CreateNamingDataRoot);
  if (!toolchain) return error::fail(std::move(toolchain.error()));
  const fs::path prefix = toolchain->data_dir / "envs" / manifest.name;
  // Gives the caller an early answer. It says nothing about the moment the lock is obtained, which
  // is why import_under_lock asks again.
  if (auto free = ensure_prefix_free(manifest.name, prefix); !free) return error::fail(std::move(free.error()));
  const fs::path cache = toolchain->data_dir / ".import";
  if (auto made = create_folder(cache, "无法创建导入缓存目录 {}: {}", cache); !made) {
    return error::fail(std::move(made.error()));
  }
  // Each import writes a file of its own, so a refused or later request of the same name never
  // replaces the manifest a queued import is about to read.
  auto written =
      support::write_unique_file(cache, manifest.name, kManifestSuffix, render_environment_yml_inner(manifest, false));
  if (!written) {
    // After a failure `written` holds no path, so the message shows the plain name in the cache
    // folder instead of the unique one.
    return io_failure(fmt::format("写入清洗清单失败 {}: {}",
                                  support::path_text(cache / (manifest.name + std::string(kManifestSuffix))),
                                  written.error().message()));
  }
  for (const auto& warning : sanitized->warnings) logs::info("import_env", "清洗警告: {}", warning);

  plan.data_dir = toolchain->data_dir;
  plan.prefix = prefix;
  plan.manifest_path = *written;
  plan.program = std::move(toolchain->program);
  plan.args = micromamba_args(prefix, *written, manifest.channels);
  plan.env = std::move(toolchain->env);
  logs::info("import_env", "准备导入环境 task_id={} volume={} prefix={} yml={} deps={}", plan.task_id,
             payload.volume_name, support::path_text(plan.prefix), support::path_text(plan.manifest_path),
             manifest.dependencies.size());
  return plan;
}

error::Result<executor::StartCliTaskResponse> start_import_sandbox_environment(const executor::EventEmitter& emit,
                                                                               const executor::TaskRegistry& registry,
                                                                               const ImportEnvPayload& payload) {
  auto plan = prepare_import(payload);
  if (!plan) return error::fail(std::move(plan.error()));
  // The id and the manifest path are copied out first, because the plan is moved into the closure
  // within the call below, where the order of evaluating arguments is not fixed.
  std::string task_id = plan->task_id;
  const fs::path manifest = plan->manifest_path;
  // The closure is mutable so that the plan can be moved out of it, which makes it good for a
  // single run.
  auto started = executor::start_background_task(
      registry, std::move(task_id), emit, [plan = std::move(*plan)](executor::StartedTask task) mutable {
        run_import_task(task.emit, task.registry, std::move(plan), std::move(task.cancel));
      });
  // run_import_task will never run for a refused task, so the file it would have deleted is
  // removed here.
  if (!started) remove_quietly(manifest);
  return started;
}

void run_import_task(const executor::EventEmitter& emit, const executor::TaskRegistry& registry, PreparedImport plan,
                     executor::CancelReceiver cancel) {
  // `held` lives until the function returns, so the lock covers the final event and the deletion
  // of the manifest as well.
  auto held = take_write_lock(emit, plan.task_id, plan.data_dir, "queuingImport");
  import_under_lock(emit, registry, plan, std::move(cancel), held.cleared);
  // Every return from import_under_lock has sent its final event by now, so the manifest is
  // removed after success and failure alike.
  remove_quietly(plan.manifest_path);
}

}  // namespace tessellar::conda
