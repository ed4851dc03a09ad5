/*
 * Defines rename() for the whole process so that a test can make renames onto one path fail or
 * raise a signal. The guard classes fill a single shared fault slot under a mutex, and rename()
 * consults it on each call. There is one slot, so guards must not overlap: a later one replaces
 * the fault, and either destructor clears it.
 */
#include "support_lib/failing_rename.hpp"

#include <mutex>
#include <optional>
#include <string>

#include <dlfcn.h>
#include <signal.h>

namespace {

struct RenameFault {
  std::string target;
  int error = 0;
  int signal = 0;  // raised instead of failing when set
};

std::mutex& fault_mutex() {
  // Allocated and never freed, so a rename during static destruction still finds a live mutex.
  static std::mutex& mutex = *new std::mutex;
  return mutex;
}

std::optional<RenameFault>& fault() {
  static std::optional<RenameFault>& value = *new std::optional<RenameFault>;
  return value;
}

}  // namespace

// The test programs define rename() themselves, so every caller in the process, the library's
// std::filesystem included, comes here first.
extern "C" int rename(const char* from, const char* to) {
  int raised = 0;
  {
    const std::lock_guard lock(fault_mutex());
    // Compares text, not files: "/a/./b" does not match a fault set for "/a/b".
    if (fault() && fault()->target == to) {
      if (fault()->signal == 0) {
        errno = fault()->error;
        return -1;
      }
      raised = fault()->signal;
    }
  }
  // Raised after the lock is released, so a handler that renames does not block on the mutex. If
  // the handler returns, the rename goes ahead.
  if (raised != 0) ::raise(raised);
  using RenameFunction = int (*)(const char*, const char*);
  // RTLD_NEXT looks past this definition; a default lookup could find this function again and
  // recurse.
  static const auto next = reinterpret_cast<RenameFunction>(::dlsym(RTLD_NEXT, "rename"));
  return next(from, to);
}

namespace tessellar::testing {

FailingRename::FailingRename(const std::filesystem::path& target, int error) {
  const std::lock_guard lock(fault_mutex());
  fault() = RenameFault{target.string(), error};
}

FailingRename::~FailingRename() {
  const std::lock_guard lock(fault_mutex());
  fault().reset();
}

SignalOnRename::SignalOnRename(const std::filesystem::path& target, int raised) {
  const std::lock_guard lock(fault_mutex());
  fault() = RenameFault{target.string(), 0, raised};
}

SignalOnRename::~SignalOnRename() {
  const std::lock_guard lock(fault_mutex());
  fault().reset();
}

}  // namespace tessellar::testing
