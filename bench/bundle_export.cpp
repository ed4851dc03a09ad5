// The device-migration export of a generated volume of 64 private environments × 300 packages
// against the full conda scan of the same volume, measured in the same run (medians of
// wall-clock time, with the CPU time spent). The export runs on the UI thread, so its time is
// the window's freeze. Goal: at most twice the full scan.
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "conda_volume.hpp"
#include "db/db_state.hpp"
#include "services/changing/export_devices.hpp"
#include "services/dashboard/conda/discovery/detect_conda.hpp"
#include "shell/opener.hpp"
#include "shell/platform/diskutil.hpp"
#include "support/expected.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessellar;
using bench::median;
using bench::report;
using bench::Sample;
using bench::time_once;

constexpr int kRuns = 7;
constexpr const char* kVolume = "BenchVol";
constexpr int kPrivateEnvironments = 64;

}  // namespace

int main() {
  const auto prepared = bench::prepare_volume_home(kVolume);
  const fs::path home = prepared.home;
  const fs::path mount = prepared.mount;

  // The data root's base environment and 64 private ones.
  const auto volume = bench::generate_conda_volume(
      mount, {.environments = kPrivateEnvironments + 1, .packages = 300, .private_percent = 100, .seed = 20240501});
  fmt::print("generated {} environments, {} package records ({:.1f} MB)\n", volume.prefixes.size(),
             volume.record_files.size(), static_cast<double>(volume.record_bytes) / 1e6);

  auto state = db::DbState::open_at(home / "data" / "tessellar.db").value();
  const shell::Opener opener{
      .open_path = nullptr,
      .reveal_item = [](const fs::path&, const shell::Opener::RevealDone&) {},
      .open_url = nullptr,
  };
  const changing::ExportDevicesPayload payload{
      .output_path = (home / "bundle.vqn").string(), .save_to_downloads = false, .language = std::nullopt};
  changing::ExportDevicesResult exported;
  const auto export_once = [&] {
    exported =
        state.with_conn([&](db::Connection& conn) { return changing::export_devices(conn, payload, opener); }).value();
  };

  std::vector<Sample> exports, scans;
  export_once();  // warms the page cache
  support::drop_result(conda::scan_conda_on_volume(kVolume), "it warms the page cache");
  for (int i = 0; i < kRuns; ++i) {
    exports.push_back(time_once(export_once));
    scans.push_back(time_once([&] { (void)conda::scan_conda_on_volume(kVolume).value(); }));
  }
  if (exported.environment_count != kPrivateEnvironments) {
    fmt::print("the export carried {} environments; warnings: {}\n", exported.environment_count,
               fmt::join(exported.warnings, "; "));
    return 1;
  }

  const Sample exporting = median(exports);
  const Sample scanning = median(scans);
  report("migration export (export_devices)", exporting,
         fmt::format("  ({:.2f}x scan wall, {:.2f}x CPU; goal 2x scan)", exporting.wall / scanning.wall,
                     exporting.cpu / scanning.cpu));
  report("full scan (scan_conda_on_volume)", scanning);
  fmt::print("bundle {:.1f} MB\n", static_cast<double>(fs::file_size(home / "bundle.vqn")) / 1e6);

  const bool met = exporting.wall <= 2 * scanning.wall;
  fmt::print("{}\n", met ? "goal met" : "goal missed");
  fs::remove_all(home);
  return met ? 0 : 1;
}
