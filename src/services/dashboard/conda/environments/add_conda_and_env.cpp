/*
 * Joins two longer jobs into one command: getting a toolchain in place, then creating an
 * environment with it. The request goes through a check of its flag, a blocking install on the
 * worker pool and a look at the stop flag, and only then is it copied into an ordinary creation
 * request. The registry is not used until that last step, so any earlier failure is returned to
 * the caller directly and leaves no creation task behind.
 */
#include "services/dashboard/conda/environments/add_conda_and_env.hpp"

#include <exception>

#include "logs/logger.hpp"
#include "services/dashboard/conda/environments/add_conda.hpp"
#include "services/welcome/download_stop.hpp"
#include "services/welcome/init.hpp"
#include "services/welcome/progress_event.hpp"
#include "support/json_record.hpp"
#include "support/worker_pool.hpp"

TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::CreateCondaAndEnvPayload, field("isExe", &R::is_exe),
                            field("volumeName", &R::volume_name), field("envName", &R::env_name),
                            field("pythonVersion", &R::python_version), field("channels", &R::channels),
                            field("initialPackages", &R::initial_packages),
                            field("pytorchVariant", &R::pytorch_variant));

namespace tessellar::conda {
namespace {

// The install's reports reach every window as "welcome-env-progress"; a refused one is only
// logged.
welcome::WelcomeProgressCallback relay_progress(const executor::EventEmitter& emit) {
  // The emitter is captured by value, so the callback does not depend on the caller's reference
  // staying alive. Catching here keeps a failed progress report from unwinding into the install
  // and ending it.
  return welcome::progress_event_callback([emit](std::string_view event, const support::Json& payload) {
    try {
      emit(event, payload);
    } catch (const std::exception& e) {
      logs::warn("add_conda_and_env", "推送 welcome-env-progress 失败: {}", e.what());
    }
  });
}

}  // namespace

error::Result<executor::StartCliTaskResponse> start_create_conda_and_env(const executor::EventEmitter& emit,
                                                                         const CreateCondaAndEnvPayload& payload,
                                                                         const executor::TaskRegistry& registry) {
  if (payload.is_exe) return error::fail(error::AppError::conda("当前卷已存在 Conda 可执行文件，请直接创建环境"));
  logs::info("add_conda_and_env", "卷上无 Conda 可执行文件，先安装欢迎页工具链再创建环境 volume={} env={}",
             payload.volume_name, payload.env_name);
  // Both callbacks are built before the job starts and moved into it. The result is needed before
  // going on, since the creation relies on the toolchain that this step puts in place.
  auto installed =
      support::run_blocking_job("欢迎页环境安装任务异常终止",
                                [progress = relay_progress(emit), download = welcome::download_event_callback(emit)] {
                                  return welcome::ensure_welcome_environment(progress, download);
                                });
  if (!installed) return error::fail(std::move(installed.error()));
  // Stopped once nothing of the installation was left to stop: the creation is not started either.
  if (welcome::toolchain_download_stop_asked()) {
    return error::fail(error::AppError::task_cancelled("工具链安装完成后用户已停止，未创建环境 " + payload.env_name));
  }
  logs::info("add_conda_and_env", "欢迎页工具链就绪，开始在卷 {} 创建用户环境 env={}", payload.volume_name,
             payload.env_name);
  // The fields are matched by position, so this list must keep the declaration order of
  // CreateEnvPayload. Several neighbours are strings, and swapping them would still compile.
  const CreateEnvPayload creation{payload.volume_name, payload.env_name,         payload.python_version,
                                  payload.channels,    payload.initial_packages, payload.pytorch_variant};
  return start_create_sandbox_environment(emit, creation, registry);
}

}  // namespace tessellar::conda
