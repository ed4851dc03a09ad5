// The worst latency of a bridge command sent every 50 ms while a generic task streams 200,000
// lines through the headless shell (events and log records share the UI thread's queue).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "config/global_config_state.hpp"
#include "executor/manager.hpp"
#include "lib/command_list.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/step_supervisor.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace {

using namespace tessellar;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Probes by trying to register the same task id: a refusal means the id is still held, so the task
// counts as running. A probe that gets in is taken out at once, under its own generation, or the
// next call would mistake it for the task.
bool still_running(const executor::TaskRegistry& registry) {
  auto probe = executor::make_cancel_channel();
  if (!registry.register_task("bench", std::move(probe->sender))) return true;
  registry.unregister("bench", probe->receiver.generation());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before any setup, so a process started in the supervisor role exits with its status and
  // leaves no temporary home behind.
  if (const auto status = support::run_step_supervisor_if_asked(argc, argv)) return *status;
  char home_template[] = "/tmp/tessellar-bench-XXXXXX";
  const fs::path home = mkdtemp(home_template);
  setenv("HOME", home.c_str(), 1);
  const fs::path bin = toolchain::micromamba_bin(toolchain::tessellar_data_dir());
  fs::create_directories(bin.parent_path());
  fs::copy_file(argc > 1 ? argv[1] : TESSELLAR_STANDIN, bin);
  setenv("STANDIN_REPEAT", "200000", 1);

  shell::headless::HeadlessShell shell;
  shell::AppHandle app(shell);
  app.manage(std::make_shared<config::GlobalConfigState>(config::ConfigManager{home, home / "settings.json"},
                                                         config::AppSettings{}));
  auto registry = std::make_shared<executor::TaskRegistry>();
  app.manage(registry);
  shell::ShellHooks hooks;
  hooks.on_request = lib::make_request_handler(lib::build_command_list(), app);
  shell.start(std::move(hooks));

  const auto started = Clock::now();
  // The task id must be the one still_running probes, or the loop below would end at once.
  const auto answer = shell.invoke_and_wait("start_cli_task", R"({"taskId":"bench","tool":"micromamba","args":[]})");
  if (!answer.ok) {
    fmt::print("start failed: {}\n", answer.payload_json);
    return 1;
  }
  std::vector<double> latencies;
  // One command is in flight at a time. The pause counts from the sending, so a 12 ms answer
  // leaves about 38 ms of sleep, and one slower than 50 ms is followed at once by the next.
  while (still_running(*registry)) {
    const auto sent = Clock::now();
    shell.invoke_and_wait("get_app_version");
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    std::this_thread::sleep_until(sent + 50ms);
  }
  const double task_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  shell.flush();
  const auto delivered = shell.events_named("cli-stream-log").size();
  // Sorted, the last element is the worst and the middle one the median; of 4 samples it takes the
  // third. There are none if the task ended before the first probe, hence the guards in the print.
  std::sort(latencies.begin(), latencies.end());
  fmt::print("task with {} delivered lines took {:.2f} s; {} commands sent: median {:.2f} ms, worst {:.2f} ms\n",
             delivered, task_seconds, latencies.size(), latencies.empty() ? 0.0 : latencies[latencies.size() / 2],
             latencies.empty() ? 0.0 : latencies.back());
  fs::remove_all(home);
  return 0;
}
