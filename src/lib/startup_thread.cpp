/*
 * Runs the context builder on its own thread, whose stack size is set explicitly, and blocks until
 * that thread ends. Because the caller waits, the job record can live on its stack and be shared
 * by plain pointer without a lock.
 */
#include "lib/startup_thread.hpp"

#include <pthread.h>

#include "logs/panic_hook.hpp"

namespace tessellar::lib {
namespace {

struct StartupJob {
  const std::function<shell::AppContext()>* build;
  std::optional<shell::AppContext> context;
};

void* run_startup_job(void* argument) {
  auto* job = static_cast<StartupJob*>(argument);
  ::pthread_setname_np(::pthread_self(), "tessellar-init");
  // A panic leaves `context` empty, which is the caller's only sign that the builder failed.
  try {
    job->context = (*job->build)();
  } catch (const logs::Panic&) {
    // Already reported by the crash hook; the caller ends start-up.
  }
  return nullptr;
}

}  // namespace

std::optional<shell::AppContext> build_context_on_startup_thread(const std::function<shell::AppContext()>& build) {
  StartupJob job{&build, std::nullopt};
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, kStartupThreadStack);
  pthread_t thread;
  const int created = ::pthread_create(&thread, &attributes, run_startup_job, &job);
  ::pthread_attr_destroy(&attributes);
  if (created != 0) logs::panic("unable to create thread with 8MiB stack");
  ::pthread_join(thread, nullptr);
  // The join has ordered the thread's write before this read.
  return std::move(job.context);
}

}  // namespace tessellar::lib
