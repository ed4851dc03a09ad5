// Deleting a generated environment of 300 packages with their files, through the deletion task
// (process check, staging, entry-by-entry removal, progress reporter and its events to a
// headless shell), against `rm -rf` of an identical copy in the same run. The goal is at most
// 1.5 times the time of `rm -rf`.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "executor/events.hpp"
#include "services/dashboard/conda/environments/delete_conda.hpp"
#include "shell/app_handle.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/captured_run.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessellar;
using Clock = std::chrono::steady_clock;

constexpr int kPackages = 300;
constexpr int kModulesPerPackage = 14;
// An odd number of rounds, so the median is a sample that was measured: of 7 sorted times, the one
// at index 3.
constexpr int kRounds = 7;
constexpr double kGoal = 1.5;

void write(const fs::path& file, std::size_t bytes) {
  // The temporary stream closes at the end of this statement, so the file has its full size when
  // the function returns.
  std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
}

// An environment as micromamba leaves it: a conda-meta record per package, each package's
// modules and its dist-info folder, an interpreter and a few links.
std::size_t make_environment(const fs::path& prefix) {
  std::size_t entries = 0;
  const fs::path site = prefix / "lib" / "python3.11" / "site-packages";
  fs::create_directories(prefix / "conda-meta");
  fs::create_directories(prefix / "bin");
  fs::create_directories(site);
  write(prefix / "bin" / "python", 4096);
  // The link's target is relative, so in the copied tree python3 leads to the copy's own python.
  fs::create_symlink("python", prefix / "bin" / "python3");
  // Five folders (lib, python3.11, site-packages, conda-meta, bin), the interpreter and its link;
  // the prefix itself is not counted.
  entries += 7;
  for (int i = 0; i < kPackages; ++i) {
    const std::string name = fmt::format("pkg{:03}", i);
    write(prefix / "conda-meta" / (name + "-1.0-0.json"), 1500);
    const fs::path package = site / name;
    fs::create_directories(package / "__pycache__");
    for (int m = 0; m < kModulesPerPackage; ++m) {
      write(package / fmt::format("module{}.py", m), 2000);
      write(package / "__pycache__" / fmt::format("module{}.cpython-311.pyc", m), 1500);
    }
    const fs::path info = site / (name + "-1.0.dist-info");
    fs::create_directories(info);
    for (const char* file : {"METADATA", "RECORD", "WHEEL", "INSTALLER"}) write(info / file, 600);
    // One record, the package folder and its __pycache__, a source and a bytecode file per module,
    // the dist-info folder and its four files: 36 per package, so 300 packages and the 7 above
    // give 10807. Keep this sum in step with the writes.
    entries += 1 + 2 + 2 * kModulesPerPackage + 1 + 4;
  }
  return entries;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, since sorting reorders it; the samples must not be empty.
double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main() {
  char home_template[] = "/tmp/tessellar-bench-XXXXXX";
  // Set before the data folder is asked for and the shell starts, so that whatever they derive
  // from HOME lies in the temporary folder.
  setenv("HOME", mkdtemp(home_template), 1);
  const fs::path data = toolchain::tessellar_data_dir();
  const fs::path prefix = data / "envs" / "bench";
  const fs::path reference = data / "reference";

  shell::headless::HeadlessShell shell;
  shell::AppHandle app(shell);
  shell.start({});
  const auto emit = executor::app_event_emitter(app);

  std::vector<double> deletion;
  std::vector<double> removal;
  std::size_t entries = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Both trees must be gone by the next round: create_symlink and fs::copy throw when their
    // targets already exist.
    entries = make_environment(prefix);
    // Without copy_symlinks the copy would hold a second interpreter file in place of the link,
    // and the trees would differ.
    fs::copy(prefix, reference, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    auto started = Clock::now();
    // The time includes starting the rm process.
    const auto rm = support::run_captured("rm", {"-rf", reference.string()});
    removal.push_back(millis(Clock::now() - started));
    if (!rm || rm->exit_status != 0) {
      fmt::print("rm -rf failed\n");
      return 1;
    }

    started = Clock::now();
    const auto deleted =
        conda::run_delete_task(emit, "delete-conda-env-bench", "bench", (prefix / "bin" / "python").string());
    deletion.push_back(millis(Clock::now() - started));
    if (!deleted) {
      fmt::print("deletion failed: {}\n", error::display_text(deleted.error()));
      return 1;
    }
  }
  shell.flush();
  const std::size_t events = shell.events().size();

  const double ours = median(deletion);
  const double rm = median(removal);
  fmt::print("environment: {} packages, {} entries; {} rounds; {} events sent in all\n", kPackages, entries, kRounds,
             events);
  fmt::print("rm -rf of the copy, median:      {:8.1f} ms\n", rm);
  fmt::print("deletion task, median:           {:8.1f} ms  ({:.2f}x rm -rf; goal at most {:.1f}x)\n", ours, ours / rm,
             kGoal);
  fs::remove_all(getenv("HOME"));
  // The exit status carries the verdict: with a median of 100 ms for rm, up to 150 ms passes.
  return ours <= kGoal * rm ? 0 : 1;
}
