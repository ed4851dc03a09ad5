/*
 * Runs a build function on a thread of its own with a chosen stack size and passes its result or
 * its failure back through a job on the caller's stack.
 */
#include "shell/config/startup_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "logs/panic_hook.hpp"

namespace tessellar::shell {
namespace {

struct StartupJob {
  const std::function<AppContext()>* build;
  std::optional<AppContext> context;
  std::exception_ptr failure;
};

void* run_startup_job(void* data) {
  auto* job = static_cast<StartupJob*>(data);
  try {
    job->context = (*job->build)();
  } catch (...) {
    // An exception leaving the thread's start function would end the process, so it is stored for
    // the waiting caller.
    job->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

AppContext build_context_on_startup_thread(const std::function<AppContext()>& build) {
  StartupJob job{&build, std::nullopt, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStartupThreadStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, run_startup_job, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) logs::panic("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "startup-context");
  // The join must come before job is read: it puts the thread's writes ahead of that and keeps job
  // alive while the thread uses it.
  pthread_join(thread, nullptr);
  if (job.failure || !job.context) {
    std::fputs("failed to create the generated application context\n", stderr);
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace tessellar::shell
