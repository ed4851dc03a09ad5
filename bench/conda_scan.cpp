// The conda scan of a generated volume of 100 environments × 300 packages: the full scan against
// `cat` reading the same conda-meta records, the revalidation of the unchanged volume (the first
// one after the scan's write, and the ones after it) against the full scan, and the cache write
// and load beside them (medians of wall-clock time, with the CPU time spent, which a busy machine
// distorts less). Goals: a full scan in at most 150 ms and at most twice cat's time; a
// revalidation in at most 20 ms; the bridge encoding of the scan's answer at 300 MB/s or more.
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "conda_volume.hpp"
#include "services/dashboard/conda/discovery/conda_cache_revalidation.hpp"
#include "services/dashboard/conda/discovery/conda_scan_cache.hpp"
#include "services/dashboard/conda/discovery/detect_conda.hpp"
#include "services/dashboard/conda/discovery/env_fingerprint.hpp"
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "shell/platform/diskutil.hpp"
#include "support/child_process.hpp"
#include "support/expected.hpp"
#include "support/json_record.hpp"
#include "support/json_text.hpp"
#include "support/parallel.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessellar;
using bench::median;
using bench::report;
using bench::Sample;
using bench::time_once;

constexpr int kRuns = 7;
constexpr const char* kVolume = "BenchVol";

// cat over every record file, in batches that fit a command line, output discarded.
void cat_records(const std::vector<fs::path>& files) {
  constexpr std::size_t kBatch = 2000;
  for (std::size_t start = 0; start < files.size(); start += kBatch) {
    support::SpawnOptions cat;
    cat.program = "cat";
    cat.search_path = true;
    cat.stdout_mode = support::ChildStream::Discard;
    for (std::size_t i = start; i < std::min(files.size(), start + kBatch); ++i) cat.args.push_back(files[i].string());
    auto child = support::spawn_child(cat);
    if (child) support::drop_result(support::wait_for_child(child->pid), "only the files read matter");
  }
}

}  // namespace

int main() {
  const auto prepared = bench::prepare_volume_home(kVolume);
  const fs::path home = prepared.home;
  const fs::path mount = prepared.mount;

  bench::GeneratedVolume volume;
  const double generated = time_once([&] { volume = bench::generate_conda_volume(mount, {}); }).wall;
  fmt::print("generated {} environments, {} package records ({:.1f} MB) in {:.1f} s\n", volume.prefixes.size(),
             volume.record_files.size(), static_cast<double>(volume.record_bytes) / 1e6, generated / 1000);

  conda::CondaScanResult scanned;
  std::vector<Sample> scans, cats;
  support::drop_result(conda::scan_conda_on_volume(kVolume), "it warms the page cache");
  cat_records(volume.record_files);
  for (int i = 0; i < kRuns; ++i) {
    scans.push_back(time_once([&] { scanned = conda::scan_conda_on_volume(kVolume).value(); }));
    cats.push_back(time_once([&] { cat_records(volume.record_files); }, RUSAGE_CHILDREN));
  }
  if (scanned.total_envs != volume.prefixes.size()) {
    fmt::print("the scan found {} environments\n", scanned.total_envs);
    return 1;
  }

  auto state = db::DbState::open_at(home / "data" / "tessellar.db").value();
  const Sample written = time_once([&] {
    const auto epoch = conda::begin_volume_scan(kVolume);
    support::drop_result(
        state.with_conn([&](db::Connection& conn) { return conda::persist_full_scan_conn(conn, scanned, epoch); }),
        "the time of the write is measured");
  });
  // The first revalidation after the write reads the rows and builds the answer; the ones after
  // it find the rows kept under the database's unchanged change stamp and hand out the same answer.
  const auto revalidate = [&] {
    const auto refresh = conda::revalidate_conda_cache(state, kVolume).value();
    if (refresh.full_scan || !refresh.applied || refresh.result->total_envs != scanned.total_envs) std::abort();
  };
  const Sample first_revalidation = time_once(revalidate);
  std::vector<Sample> revalidations, loads;
  for (int i = 0; i < kRuns; ++i) {
    revalidations.push_back(time_once(revalidate));
    loads.push_back(time_once([&] { (void)conda::load_conda_scan_cache(state, kVolume).value(); }));
  }
  // The revalidation's parts: reading the rows, checking them against the disk and building the
  // answer, or checking them and handing out the answer built before.
  std::vector<Sample> row_reads, reconciles, reuses, fingerprints;
  const auto mounts = conda::resolve_volume_mount_points(kVolume).value();
  for (int i = 0; i < kRuns; ++i) {
    conda::CacheSnapshot snapshot;
    row_reads.push_back(time_once([&] {
      snapshot = state.with_conn([&](db::Connection& conn) { return conda::load_snapshot(conn, kVolume); }).value();
    }));
    conda::RevalidatePlan built;
    reconciles.push_back(time_once([&] { built = conda::reconcile_known(snapshot, *snapshot.meta, mounts); }));
    const conda::SnapshotAnswer earlier{built.inputs.value(), built.result};
    reuses.push_back(time_once([&] {
      const auto plan = conda::reconcile_known(snapshot, *snapshot.meta, mounts, &earlier);
      if (plan.result != earlier.result) std::abort();
    }));
    // The floor of any check: every environment's fingerprint read, several at a time.
    fingerprints.push_back(time_once([&] {
      support::parallel_for_each_index(volume.prefixes.size(), [&](std::size_t j) {
        support::drop_result(conda::read_fingerprint(volume.prefixes[j]), "the time of the read is measured");
      });
    }));
  }
  // Each encoding on a thread of its own, as commands answer on the worker pool's threads: their
  // fresh memory costs page faults the main thread's heap does not.
  const auto on_a_worker = [](const std::function<void()>& once) {
    Sample sample;
    std::jthread([&] { sample = time_once(once); }).join();
    return sample;
  };
  std::string through_tree, direct;
  std::vector<Sample> tree_encodings, direct_encodings;
  for (int i = 0; i < 3; ++i) {
    tree_encodings.push_back(on_a_worker([&] { through_tree = support::dump_compact(support::to_json(scanned)); }));
    direct_encodings.push_back(on_a_worker([&] { direct = support::to_json_text(scanned); }));
  }
  if (direct != through_tree) {
    fmt::print("the direct encoding differs from the tree's\n");
    return 1;
  }

  const Sample scan = median(scans);
  const Sample cat = median(cats);
  const Sample revalidation = median(revalidations);
  report(
      "full scan (scan_conda_on_volume)", scan,
      fmt::format("  ({:.2f}x cat wall, {:.2f}x CPU; goals 150 ms, 2x cat)", scan.wall / cat.wall, scan.cpu / cat.cpu));
  report("cat of the same conda-meta records", cat);
  const auto share = [&](const Sample& sample) {
    return fmt::format("  ({:.1f}% of the full scan's wall, {:.1f}% of its CPU)", 100 * sample.wall / scan.wall,
                       100 * sample.cpu / scan.cpu);
  };
  report("revalidation of the unchanged volume", revalidation, share(revalidation) + "; goal 20 ms");
  report("first revalidation after the write", first_revalidation, share(first_revalidation));
  report("  reading the cached rows", median(row_reads));
  report("  checking them, building the answer", median(reconciles));
  report("  checking them, answer built before", median(reuses));
  report("  the fingerprints alone", median(fingerprints));
  report("cache load", median(loads));
  report("cache write of the full scan", written);
  const double megabytes = static_cast<double>(direct.size()) / 1e6;
  const Sample tree_encoding = median(tree_encodings);
  const Sample direct_encoding = median(direct_encodings);
  const auto rate = [&](const Sample& sample) { return megabytes / (sample.wall / 1000); };
  report("bridge encoding through a JSON tree", tree_encoding,
         fmt::format("  ({:.1f} MB, {:.0f} MB/s)", megabytes, rate(tree_encoding)));
  report("bridge encoding written directly", direct_encoding,
         fmt::format("  ({:.0f} MB/s, {:.1f}x the tree; goal 300 MB/s)", rate(direct_encoding),
                     tree_encoding.wall / direct_encoding.wall));

  const bool met =
      scan.wall <= 150.0 && scan.wall <= 2 * cat.wall && revalidation.wall <= 20.0 && rate(direct_encoding) >= 300.0;
  fmt::print("{}\n", met ? "all goals met" : "goals missed");
  fs::remove_all(home);
  return met ? 0 : 1;
}
