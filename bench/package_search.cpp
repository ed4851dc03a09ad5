// A package search without a volume: the first call (which parses the compiled catalogue) and
// the median and 99th percentile of the calls after it, straight and through the bridge of a
// headless shell. The goal is a median of at most 1 ms.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "lib/command_list.hpp"
#include "services/dashboard/conda/search/package_search.hpp"
#include "shell/headless/headless_shell.hpp"

namespace {

using namespace tessellar;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
  double median;
  double p99;
};

// Times each run separately and sorts the samples, so both figures are plain lookups by position.
// The number of runs must be at least 1, because an empty vector has no element to read.
template <class F>
Figures measure(int runs, F&& once) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const auto started = Clock::now();
    once();
    samples.push_back(micros(Clock::now() - started));
  }
  std::sort(samples.begin(), samples.end());
  // With 5000 samples the indexes are 2500 and 4950, so 49 samples sort after the p99. For an even
  // count the median is the upper of the two middle samples, not their mean.
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

}  // namespace

int main() {
  char home_template[] = "/tmp/tessellar-bench-XXXXXX";
  // mkdtemp fills in the X characters in place, which is why the template is a writable array.
  // HOME is replaced before the first search, so later lookups of it find the temporary folder.
  setenv("HOME", mkdtemp(home_template), 1);
  constexpr double kBudgetMicros = 1000.0;
  constexpr int kRuns = 5000;
  const conda::SearchGeoPackagesPayload request{"py", "en-US", std::nullopt};

  const auto first_started = Clock::now();
  // Timed on its own, ahead of the loop, so that the one-off parsing cost stays out of the samples
  // below.
  const auto first = conda::search_packages(request);
  const double first_call = micros(Clock::now() - first_started);
  if (first.packages.size() != 15) {
    fmt::print("unexpected answer: {} packages\n", first.packages.size());
    return 1;
  }
  const auto direct = measure(kRuns, [&] { (void)conda::search_packages(request); });

  shell::headless::HeadlessShell shell;
  shell::AppHandle app(shell);
  shell::ShellHooks hooks;
  hooks.on_request = lib::make_request_handler(lib::build_command_list(), app);
  shell.start(std::move(hooks));
  // The same query and language as the direct request, so the gap between the two medians is the
  // cost of the bridge.
  const char* args = R"({"payload":{"query":"py","language":"en-US"}})";
  const auto bridged = measure(kRuns, [&] { (void)shell.invoke_and_wait("search_geo_packages_cmd", args); });

  fmt::print("first call (catalogue parsed):   {:8.1f} us\n", first_call);
  fmt::print(
      "search_packages, median / p99:   {:8.1f} / {:8.1f} us  ({:.3f} of the 1 ms budget; first call {:.0f}x the "
      "median)\n",
      direct.median, direct.p99, direct.median / kBudgetMicros, first_call / direct.median);
  fmt::print("through the bridge, median / p99:{:8.1f} / {:8.1f} us  ({:.3f} of the 1 ms budget)\n", bridged.median,
             bridged.p99, bridged.median / kBudgetMicros);
  std::filesystem::remove_all(getenv("HOME"));
  // Only the direct median decides the exit status, and exactly 1000 us still passes. The p99 and
  // the bridged figures are just printed.
  return direct.median <= kBudgetMicros ? 0 : 1;
}
