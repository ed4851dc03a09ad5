/*
 * Turns a package selection into an ordered list of micromamba and pip steps, runs them, and
 * checks the result on disk. prepare_add_packages validates the request, compares the selection
 * with what is installed, splits the difference between conda and pip, and lets the PyTorch plan
 * add its own changes and steps. start_add_packages_to_environment hands the finished plan to a
 * background task, so a request that cannot be planned fails before any task starts. run_edit_task
 * then holds the write lock while the steps run in plan order, and finalize_install decides
 * whether the edit counts as a success.
 */
#include "services/dashboard/conda/environments/edit_packages.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "executor/engine.hpp"
#include "logs/logger.hpp"
#include "services/dashboard/conda/catalogue/geo_catalog.hpp"
#include "services/dashboard/conda/catalogue/pip_sandbox.hpp"
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "services/dashboard/conda/environments/add_conda.hpp"
#include "services/dashboard/conda/environments/env_task_events.hpp"
#include "services/dashboard/conda/environments/private_env_guard.hpp"
#include "services/dashboard/conda/environments/write_lock_stages.hpp"
#include "services/dashboard/cuda/add_pytorch.hpp"
#include "services/dashboard/cuda/remove_pytorch.hpp"
#include "support/expected.hpp"
#include "support/file_read.hpp"
#include "support/json_record.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"

// The quoted names are the JSON keys exchanged with the caller, so a C++ member can be renamed
// freely but a key cannot without changing the format.
TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::AddPackagesPayload, field("volumeName", &R::volume_name),
                            field("envName", &R::env_name), field("packages", &R::packages),
                            field("channels", &R::channels), field("pytorchVariant", &R::pytorch_variant));

// Converted only in this file, as the `result` of the finishing payload below; the header
// therefore declares no codec for it.
TESSELLAR_JSON_LOCAL_RECORD(tessellar::conda::AddPackagesResult, field("envName", &R::env_name),
                            field("prefix", &R::prefix), field("packages", &R::packages),
                            field("removed", &R::removed));

TESSELLAR_JSON_RECORD(tessellar::conda::CondaInstallFinishedPayload, field("taskId", &R::task_id),
                      field("status", &R::status), field("result", &R::result), field("message", &R::message));

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
namespace status = executor::task_status;

// Applied twice: to the selection without duplicates, and to installs plus removals together. A
// selection of 40 new packages passes the first check, but with 25 removals it makes 65 and is
// refused by the second.
constexpr std::size_t kMaxEditedPackages = 64;
// Consulted both when the managed names are gathered and when the removals are chosen, so leaving
// one of these out of the selection does not uninstall it.
constexpr std::string_view kNeverRemove[] = {"pip", "python", "setuptools", "micromamba", "conda", "wheel"};

bool is_listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Used for the PyTorch leftovers, whose spelling may differ in case from a name already due for
// removal; conda is then given the package once.
void add_unless_listed_ignoring_case(std::vector<std::string>& names, const std::string& name) {
  const bool listed = std::any_of(names.begin(), names.end(), [&](const std::string& entry) {
    return support::equals_ignore_ascii_case(entry, name);
  });
  if (!listed) names.push_back(name);
}

// The first occurrence wins and the order stays, because to_install follows the selection: {numpy,
// gdal, numpy} becomes {numpy, gdal}. Names differing only in case count as different here.
std::vector<std::string> unique_in_order(std::vector<std::string> names) {
  std::vector<std::string> kept;
  for (auto& name : names) {
    if (!is_listed(kept, name)) kept.push_back(std::move(name));
  }
  return kept;
}

// pip for the pip steps: installed by conda first when the environment lacks it.
void provide_pip(std::vector<std::string>& conda_installs, const NameSet& installed, const fs::path& data_dir) {
  // Both split_by_index and plan_pytorch may call this for one edit; the second call finds pip
  // already in the list and changes nothing.
  if (installed.contains("pip") || is_listed(conda_installs, "pip")) return;
  conda_installs.emplace_back("pip");
  support::drop_result(ensure_pip_cache_dir(data_dir), "pip makes do without its cache");
}

// The engine estimates progress from the output of every step but the PyTorch check.
std::uint8_t progress_mode(CliStepKind kind) {
  switch (kind) {
    case CliStepKind::CondaRemove: return 3;
    case CliStepKind::PytorchVerify: return 0;
    default: return 2;
  }
}

// Makes one engine request per step, in plan order and all under the plan's task id, so the whole
// edit appears as a single task.
std::vector<executor::EngineRequest> edit_steps(const PreparedInstall& plan) {
  std::vector<executor::EngineRequest> requests;
  for (const auto& step : plan.steps) {
    executor::EngineRequest request;
    request.task_id = plan.task_id;
    // Conda steps carry no interpreter and run the plan's program; pip steps name the
    // environment's Python, so packages land in that environment.
    request.program = step.python.value_or(plan.program);
    request.args = step.args;
    request.envs = plan.env;
    request.envs.insert(request.envs.end(), step.env.begin(), step.env.end());
    request.timeout = support::timings().environment_step_limit;
    // run_edit_task sends the finishing event itself, because a run whose steps all succeeded can
    // still fail in finalize_install.
    request.caller_emits_finish = true;
    request.progress_mode = progress_mode(step.kind);
    requests.push_back(std::move(request));
  }
  return requests;
}

// Handed to EnvTaskEvents as the way to report this task's end. A successful edit supplies the
// result; an interrupted run supplies no result, only the outcome and a message.
void emit_install_finished(const executor::EventEmitter& emit, std::string_view task_id, std::string_view outcome,
                           std::optional<AddPackagesResult> result, std::optional<std::string> message) {
  const CondaInstallFinishedPayload payload{std::string(task_id), std::string(outcome), std::move(result),
                                            std::move(message)};
  executor::emit_quietly(emit, kCondaInstallFinishedEvent, support::to_json(payload));
}

}  // namespace

bool is_never_remove(std::string_view name) {
  return std::any_of(std::begin(kNeverRemove), std::end(kNeverRemove),
                     [&](std::string_view kept) { return support::equals_ignore_ascii_case(name, kept); });
}

error::Result<void> assert_install_target_ready(const fs::path& prefix, std::string_view env_name) {
  // The error code is all that matters here: a missing path and one that cannot be examined both
  // end with the same message.
  std::error_code ec;
  (void)fs::status(prefix, ec);
  if (ec) return error::fail(error::AppError::conda(fmt::format("环境 '{}' 不存在，请先创建环境", env_name)));
  // The sandbox rule is tested on the folder the prefix really leads to when data_root_env_folder
  // finds one, and on the prefix as given otherwise.
  const auto reached = data_root_env_folder(prefix);
  const fs::path resolved = reached ? *reached : prefix;
  if (!is_managed_user_env_prefix(resolved)) {
    return error::fail(error::AppError::conda(fmt::format("拒绝向非沙箱环境安装包: {}", support::path_text(resolved))));
  }
  if (!support::is_existing_directory(prefix / "conda-meta")) {
    return error::fail(
        error::AppError::conda(fmt::format("环境 '{}' 不完整（缺少 conda-meta），无法编辑包", env_name)));
  }
  // symlink_status looks at the prefix itself, whereas status would follow a link and report on
  // its target, so a linked environment would go unnoticed.
  if (fs::is_symlink(fs::symlink_status(prefix, ec))) {
    return error::fail(error::AppError::conda(fmt::format("环境路径不能是符号链接: {}", support::path_text(prefix))));
  }
  return {};
}

NameSet list_installed_package_names(const fs::path& conda_meta) {
  NameSet names;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing: the loop stops and the
  // names gathered so far are returned, which may be none.
  for (fs::directory_iterator it(conda_meta, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    // The name inside the record is preferred. An unreadable file, invalid UTF-8 or a record
    // without a name falls through to the file name.
    if (const auto text = support::read_whole_file(it->path()); text && support::is_valid_utf8(*text)) {
      if (const auto value = cuda::scan_record_name_value(*text)) {
        names.insert(support::to_ascii_lower(*value));
        continue;
      }
    }
    // Conda names its records name-version-build, so the stem "numpy-1.26.4-py311_0" still yields
    // numpy. A file that fits neither way is skipped.
    if (const auto parts = cuda::parse_conda_dist_stem(support::path_text(it->path().stem()))) {
      names.insert(support::to_ascii_lower(parts->name));
    }
  }
  return names;
}

// Names outside the catalogue, such as libraries pulled in as dependencies, never enter this set,
// and compute_package_diff takes its removals from nowhere else.
NameSet list_managed_installed_packages(const NameSet& installed) {
  NameSet managed;
  for (const auto& name : installed) {
    if (find_catalog_package(name) != nullptr && !is_never_remove(name)) managed.insert(name);
  }
  return managed;
}

// With numpy and gdal selected, numpy, rasterio and libtiff installed, and numpy and rasterio
// managed, gdal is installed and rasterio removed. numpy is already right, and libtiff stays
// because it is not managed.
error::Result<PackageDiff> compute_package_diff(const std::vector<std::string>& desired, const NameSet& installed,
                                                const NameSet& managed) {
  PackageDiff diff;
  for (const auto& name : desired) {
    // An exact lookup, while conda names in `installed` are lower-cased: a selected name in
    // another case would count as missing.
    if (!installed.contains(name)) diff.to_install.push_back(name);
  }
  for (const auto& name : managed) {  // a std::set iterates in bytewise order
    if (!is_listed(desired, name) && !is_never_remove(name)) diff.to_remove.push_back(name);
  }
  // Both directions count together, since the limit is on the size of the change and not on the
  // size of the selection.
  if (diff.to_install.size() + diff.to_remove.size() > kMaxEditedPackages) {
    return error::fail(
        error::AppError::conda(fmt::format("单次变更包数过多（安装 {} + 卸载 {} > {}）", diff.to_install.size(),
                                           diff.to_remove.size(), kMaxEditedPackages)));
  }
  return diff;
}

// The environment is addressed by path with -p, so no lookup by name is involved, and -y answers
// the confirmation prompt that a background run could not.
std::vector<std::string> build_remove_args(const fs::path& prefix, const std::vector<std::string>& names) {
  std::vector<std::string> args{"remove", "-y", "-p", support::path_text(prefix)};
  args.insert(args.end(), names.begin(), names.end());
  return args;
}

std::vector<std::string> build_install_args(const fs::path& prefix, const std::vector<std::string>& channels,
                                            const std::vector<std::string>& names) {
  // --override-channels makes the solver ignore channels from configuration files, so only those
  // given here are searched. For channel conda-forge and package gdal the arguments end in
  // "--override-channels -c conda-forge gdal".
  std::vector<std::string> args{"install", "-y", "-p", support::path_text(prefix), "--override-channels"};
  for (const auto& channel : channels) {
    args.emplace_back("-c");
    args.push_back(channel);
  }
  args.insert(args.end(), names.begin(), names.end());
  return args;
}

bool package_present(const fs::path& prefix, std::string_view name) {
  const fs::path conda_meta = prefix / "conda-meta";
  // PyTorch is handled apart because its pip distribution is called torch while conda's package is
  // pytorch; either one counts as present.
  if (support::equals_ignore_ascii_case(name, "pytorch")) {
    return pip_torch_present(prefix) || cuda::conda_record_present(conda_meta, "pytorch");
  }
  // A PyPI-only package without a pip distribution still gets the conda lookup below, so one
  // installed through conda is found as well.
  if (is_pypi_only_package(name) && pypi_dist_present(prefix, name)) return true;
  return cuda::conda_record_present(conda_meta, name);
}

namespace {

// A request that passed its checks: the validated name, the channels, the wanted packages each
// once, and the trimmed volume name.
struct EditRequest {
  std::string env_name;
  std::vector<std::string> channels;
  std::vector<std::string> desired;
  std::string volume;
  // Carried over from the payload as it came; plan_pytorch passes it to cuda::plan_pytorch_edit.
  std::optional<std::string> pytorch_variant;
};

// The first failing check ends the request, and its error goes back unchanged. All of this happens
// before the volume's toolchain is looked up.
error::Result<EditRequest> check_edit_request(AddPackagesPayload payload) {
  auto env_name = validate_env_name(payload.env_name, EnvOperation::Create);
  if (!env_name) return error::fail(std::move(env_name.error()));
  auto channels = normalize_channels(payload.channels);
  if (!channels) return error::fail(std::move(channels.error()));
  auto normalised = normalize_packages(std::move(payload.packages));
  if (!normalised) return error::fail(std::move(normalised.error()));
  std::vector<std::string> desired = unique_in_order(std::move(*normalised));
  // Counted after duplicates are dropped: 70 entries with 10 repeats leave 60 and pass.
  if (desired.size() > kMaxEditedPackages) {
    return error::fail(
        error::AppError::conda(fmt::format("单次最多编辑 {} 个包，当前为 {}", kMaxEditedPackages, desired.size())));
  }
  // Trimmed before the test, so a name made only of white space is refused as empty.
  std::string volume(support::trim_unicode(payload.volume_name));
  if (volume.empty()) return error::fail(error::AppError::conda("卷名称不能为空"));
  return EditRequest{std::move(*env_name), std::move(*channels), std::move(desired), std::move(volume),
                     std::move(payload.pytorch_variant)};
}

// The conda records' names and the pip distributions of the catalogue's PyPI-only packages.
NameSet installed_packages(const fs::path& prefix) {
  // Conda records come first because their names are also an input to the search for pip
  // distributions; both sources then end up in one set.
  NameSet installed = list_installed_package_names(prefix / "conda-meta");
  const std::unordered_set<std::string> conda_names(installed.begin(), installed.end());
  for (auto& dist : list_registry_pypi_dists(prefix, conda_names)) installed.insert(std::move(dist.name));
  return installed;
}

// The diff split between conda and pip.
struct EditChanges {
  // The two conda lists stay open after split_by_index: plan_pytorch may still add to them. The
  // pip lists are final by then.
  std::vector<std::string> conda_removes;
  std::vector<std::string> conda_installs;
  std::vector<std::string> pip_removes;
  std::vector<std::string> pip_installs;
};

// PyPI-only packages go to pip, PyTorch aside (it has a plan of its own); pip itself is
// installed first when pip installs something and the environment lacks it.
EditChanges split_by_index(const PackageDiff& diff, const NameSet& installed, const fs::path& data_dir) {
  auto [conda_removes, pip_removes] = partition_pypi_only_packages(diff.to_remove);
  auto [conda_installs, pip_installs] = partition_pypi_only_packages(diff.to_install);
  // Asked before pytorch is erased below, so a pytorch entry in pip_installs still counts as a
  // reason to provide pip.
  if (!pip_installs.empty()) provide_pip(conda_installs, installed, data_dir);
  // Left in, it would make package_steps ask pip for "pytorch", although the distribution is
  // called torch and the PyTorch plan has its own steps for it.
  std::erase(pip_installs, "pytorch");
  std::erase(pip_removes, "pytorch");
  return {std::move(conda_removes), std::move(conda_installs), std::move(pip_removes), std::move(pip_installs)};
}

// Folds the PyTorch plan into the changes (its removal bundle, the conda leftovers it leaves to
// remove, pip for its wheel installs) and answers its own steps.
error::Result<std::vector<PreparedCliStep>> plan_pytorch(EditChanges& changes, const EditRequest& request,
                                                         const fs::path& prefix, const NameSet& installed,
                                                         const fs::path& data_dir) {
  const bool wanted = is_listed(request.desired, "pytorch");
  // Runs before the leftovers are merged, so the case-insensitive check below also sees the names
  // this call put into conda_removes.
  cuda::apply_pytorch_remove_bundle(changes.conda_removes, prefix, wanted);
  auto pytorch = cuda::plan_pytorch_edit(changes.conda_installs, prefix, request.pytorch_variant, wanted);
  if (!pytorch) return error::fail(std::move(pytorch.error()));
  for (const auto& leftover : pytorch->conda_leftovers)
    add_unless_listed_ignoring_case(changes.conda_removes, leftover);
  // Wheels installed by the plan's own steps need pip too, even when no other package in the edit
  // goes through pip.
  if (std::any_of(pytorch->steps.begin(), pytorch->steps.end(),
                  [](const PreparedCliStep& step) { return step.kind == CliStepKind::PipInstall; })) {
    provide_pip(changes.conda_installs, installed, data_dir);
  }
  return std::move(pytorch->steps);
}

// Conda removal, conda installation, pip uninstallation, pip installation: each when it has
// packages.
error::Result<std::vector<PreparedCliStep>> package_steps(const EditChanges& changes, const fs::path& prefix,
                                                          const std::vector<std::string>& channels,
                                                          const support::EnvPairs& isolation) {
  // The order of this list is the order of execution. Conda installs stand before the pip steps
  // because pip itself may be among them.
  std::vector<PreparedCliStep> steps;
  if (!changes.conda_removes.empty()) {
    steps.push_back({build_remove_args(prefix, changes.conda_removes), {}, std::nullopt, CliStepKind::CondaRemove});
  }
  if (!changes.conda_installs.empty()) {
    steps.push_back(
        {build_install_args(prefix, channels, changes.conda_installs), {}, std::nullopt, CliStepKind::CondaInstall});
  }
  // An edit that touches conda only returns here, so it does not depend on finding an interpreter
  // in the environment.
  if (changes.pip_removes.empty() && changes.pip_installs.empty()) return steps;
  // Resolved while planning: if it fails, the whole edit is refused before any step has changed
  // the environment.
  auto python = resolve_prefix_python(prefix);
  if (!python) return error::fail(std::move(python.error()));
  if (!changes.pip_removes.empty()) {
    steps.push_back({build_pip_uninstall_args(changes.pip_removes), isolation, *python, CliStepKind::PipUninstall});
  }
  if (!changes.pip_installs.empty()) {
    steps.push_back({build_pip_install_args(changes.pip_installs), isolation, *python, CliStepKind::PipInstall});
  }
  return steps;
}

// The PyTorch steps last, their pip steps given the isolation environment and the
// environment's interpreter where the plan left them out.
void append_pytorch_steps(std::vector<PreparedCliStep>& steps, std::vector<PreparedCliStep> pytorch_steps,
                          const fs::path& prefix, const support::EnvPairs& isolation) {
  // Appending them after package_steps means the conda removals and installs that plan_pytorch
  // asked for, pip included, have run before the first PyTorch step.
  for (auto& step : pytorch_steps) {
    const bool pip = step.kind == CliStepKind::PipUninstall || step.kind == CliStepKind::PipInstall;
    // Only an empty environment is filled in; a PyTorch step that brought its own variables keeps
    // them, and conda and verification steps pass through untouched.
    if (pip && step.env.empty()) step.env = isolation;
    if (pip && !step.python) {
      if (auto python = resolve_prefix_python(prefix)) step.python = std::move(*python);
    }
    steps.push_back(std::move(step));
  }
}

// What the result reports as installed: the diff's installs, led by pytorch when a step
// installs torch.
std::vector<std::string> reported_packages(std::vector<std::string> packages,
                                           const std::vector<PreparedCliStep>& steps) {
  // Looks at the steps and not at the diff, because an installed pytorch is absent from to_install
  // even when the plan installs torch again.
  const bool installs_torch = std::any_of(steps.begin(), steps.end(), [](const PreparedCliStep& step) {
    return step.kind == CliStepKind::PipInstall && is_listed(step.args, "torch");
  });
  // With gdal as the only install in the diff and a torch step planned, the report reads pytorch,
  // gdal. finalize_install then checks for both.
  if (installs_torch && !is_listed(packages, "pytorch")) packages.insert(packages.begin(), "pytorch");
  return packages;
}

}  // namespace

error::Result<PreparedInstall> prepare_add_packages(AddPackagesPayload payload) {
  auto request = check_edit_request(std::move(payload));
  if (!request) return error::fail(std::move(request.error()));
  auto toolchain = volume_toolchain(request->volume);
  if (!toolchain) return error::fail(std::move(toolchain.error()));
  // Built from the validated name, not the raw payload, and checked by assert_install_target_ready
  // before anything is read from it.
  const fs::path prefix = toolchain->data_dir / "envs" / request->env_name;
  if (auto ready = assert_install_target_ready(prefix, request->env_name); !ready) {
    return error::fail(std::move(ready.error()));
  }

  const NameSet installed = installed_packages(prefix);
  auto diff = compute_package_diff(request->desired, installed, list_managed_installed_packages(installed));
  if (!diff) return error::fail(std::move(diff.error()));
  // Not const, because plan_pytorch adds to it. package_steps must therefore come after
  // plan_pytorch, or those additions would never become steps.
  EditChanges changes = split_by_index(*diff, installed, toolchain->data_dir);
  auto pytorch_steps = plan_pytorch(changes, *request, prefix, installed, toolchain->data_dir);
  if (!pytorch_steps) return error::fail(std::move(pytorch_steps.error()));

  const support::EnvPairs isolation = pip_isolation_env(toolchain->data_dir);
  auto steps = package_steps(changes, prefix, request->channels, isolation);
  if (!steps) return error::fail(std::move(steps.error()));
  append_pytorch_steps(*steps, std::move(*pytorch_steps), prefix, isolation);
  // Tested on the steps and not on the diff: a PyTorch edit can need steps while the selection
  // matches what is installed. This also upholds the promise that a plan's steps are never empty.
  if (steps->empty()) return error::fail(error::AppError::conda("包列表无变更：没有需要安装或卸载的包"));

  // Members are initialised in the order written, so reported_packages reads *steps before .steps
  // moves them away. `removed` holds only the diff's removals; the extra conda packages that the
  // PyTorch plan removes are not reported.
  PreparedInstall plan{
      .task_id = fmt::format("edit-conda-pkgs-{}", request->env_name),
      .env_name = request->env_name,
      .data_dir = toolchain->data_dir,
      .prefix = prefix,
      .packages = reported_packages(diff->to_install, *steps),
      .removed = diff->to_remove,
      .program = std::move(toolchain->program),
      .steps = std::move(*steps),
      .env = std::move(toolchain->env),
  };
  // `install` shows the diff's own list, which may lack the pytorch entry that reported_packages
  // put into plan.packages.
  logs::info("edit_packages",
             "准备编辑包 task_id={} volume={} data_dir={} prefix={} install={} remove={} program={} steps={}",
             plan.task_id, request->volume, support::path_text(plan.data_dir), support::path_text(plan.prefix),
             support::debug_list(diff->to_install), support::debug_list(plan.removed), support::path_text(plan.program),
             plan.steps.size());
  return plan;
}

error::Result<executor::StartCliTaskResponse> start_add_packages_to_environment(const executor::EventEmitter& emit,
                                                                                const executor::TaskRegistry& registry,
                                                                                AddPackagesPayload payload) {
  auto plan = prepare_add_packages(std::move(payload));
  if (!plan) return error::fail(std::move(plan.error()));
  // Copied before the call because the lambda takes the plan by move, and the order in which the
  // arguments below are evaluated is not fixed.
  std::string task_id = plan->task_id;
  return executor::start_background_task(
      registry, std::move(task_id), emit, [plan = std::move(*plan)](executor::StartedTask task) mutable {
        // The plan is moved out of the closure, which is why the lambda is mutable and can do its
        // work only once.
        run_edit_task(task.emit, task.registry, std::move(plan), std::move(task.cancel));
      });
}

void run_edit_task(const executor::EventEmitter& emit, const executor::TaskRegistry& registry, PreparedInstall plan,
                   executor::CancelReceiver cancel) {
  const EnvTaskEvents<AddPackagesResult> events(emit, plan.task_id, emit_install_finished);
  // `held` lives until the function returns, so the lock covers the final check as well as the
  // steps.
  const auto held = take_write_lock(emit, plan.task_id, plan.data_dir);
  if (!held.cleared) {
    return events.fail_before_run(registry, cancel.generation(), error::display_text(held.cleared.error()));
  }
  // The parts are separated by bars: environment geo with two installs and one removal gives
  // "editingPackages|geo|2|1". The numbers count reported packages, not steps.
  events.progress(fmt::format("editingPackages|{}|{}|{}", plan.env_name, plan.packages.size(), plan.removed.size()),
                  0.10);
  auto ran = executor::run_engine_sequence(emit, registry, edit_steps(plan), std::move(cancel));
  if (ran) {
    events.progress("verifyingEdit", 0.97);
    // Successful steps are not taken as proof: the environment is inspected, and 1.0 is sent only
    // after that check has passed.
    auto result = finalize_install(plan.env_name, plan.prefix, plan.packages, plan.removed);
    if (!result) return events.fail_after_run(error::display_text(result.error()));
    events.progress("editPackagesDone", 1.0);
    return events.succeed(std::move(*result));
  }
  // The run ended early, so finalize_install is skipped and the event carries no result. Steps
  // that had already completed are not undone here.
  auto stopped = stopped_run(ran.error(), "编辑超时");
  events.finish(stopped.outcome, std::nullopt, std::move(stopped.message));
}

// Works from the files in the prefix and not from the steps' output. The checks run from the
// general to the specific, and the first group that fails supplies the error.
error::Result<AddPackagesResult> finalize_install(std::string_view env_name, const fs::path& prefix,
                                                  const std::vector<std::string>& packages,
                                                  const std::vector<std::string>& removed) {
  if (!support::is_existing_directory(prefix / "conda-meta")) {
    return error::fail(error::AppError::conda("编辑后完整性校验失败：conda-meta 目录缺失"));
  }
  // Collected in full before failing, so one message names every missing package; the removals
  // below are handled the same way.
  std::vector<std::string> missing;
  for (const auto& name : packages) {
    if (!package_present(prefix, name)) missing.push_back(name);
  }
  if (!missing.empty()) {
    return error::fail(error::AppError::conda(fmt::format("安装后未找到包: {}", fmt::join(missing, ", "))));
  }
  std::vector<std::string> left;
  for (const auto& name : removed) {
    if (package_present(prefix, name)) left.push_back(name);
  }
  if (!left.empty()) {
    return error::fail(error::AppError::conda(fmt::format("卸载后仍存在包: {}", fmt::join(left, ", "))));
  }
  // Applies to any edit that leaves the environment without pytorch, even one that only added
  // gdal. An environment that has pytorch, or should have it, skips this.
  if (!is_listed(packages, "pytorch") && !package_present(prefix, "pytorch")) {
    if (auto absent = cuda::assert_pytorch_feature_absent(prefix); !absent)
      return error::fail(std::move(absent.error()));
  }
  // Returns the lists it was given, now confirmed on disk, and not a fresh listing of the
  // environment.
  return AddPackagesResult{std::string(env_name), support::path_text(prefix), packages, removed};
}

}  // namespace tessellar::conda
