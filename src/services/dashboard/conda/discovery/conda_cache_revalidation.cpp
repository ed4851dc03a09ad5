/*
 * Brings a volume's cached conda environments in line with the disk, rescanning just the prefixes
 * whose cached row no longer holds. A pass opens an epoch, reads the snapshot, and then answers
 * from the cache for an unmounted volume, reconciles known prefixes, or scans in full. Reconciling
 * examines the prefixes in parallel but merges the findings on the calling thread in a fixed
 * order. The resulting plan is committed under the pass's epoch. An answer that needed no write is
 * kept with the database's change stamp, so a later pass can reuse both the rows and the result.
 */
#include "services/dashboard/conda/discovery/conda_cache_revalidation.hpp"

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "logs/logger.hpp"
#include "services/dashboard/conda/discovery/detect_hardware.hpp"
#include "services/dashboard/conda/discovery/scan_utils.hpp"
#include "services/dashboard/conda/discovery/volume_sandbox.hpp"
#include "support/dir_entries.hpp"
#include "support/json_record.hpp"
#include "support/parallel.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "toolchain/toolchain_paths.hpp"

TESSELLAR_JSON_RECORD(tessellar::conda::CondaCacheRefresh, field("applied", &R::applied),
                      field("volumeMounted", &R::volume_mounted), field("fullScan", &R::full_scan),
                      field("result", &R::result));

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using db::conda::EnvCacheRow;
using db::conda::VolumeCacheMeta;

constexpr std::string_view kCondaCacheRevalidationLog = "conda_scan_cache";

// status follows links and reports a missing path through `ec`, so a dangling link has no
// metadata, and neither has a path that cannot be read.
bool has_metadata(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

// The scanner revision is not part of the fingerprint; examine compares it separately.
bool same_fingerprint(const EnvCacheRow& row, const EnvFingerprint& fingerprint) {
  return row.meta_file_count == fingerprint.meta_file_count && row.meta_mtime_ms == fingerprint.meta_mtime_ms &&
         row.history_len == fingerprint.history_len && row.history_hash == fingerprint.history_hash &&
         row.pip_dist_count == fingerprint.pip_dist_count && row.pip_mtime_ms == fingerprint.pip_mtime_ms;
}

bool contains_path(const std::vector<fs::path>& paths, const fs::path& path) {
  return std::any_of(paths.begin(), paths.end(),
                     [&](const fs::path& candidate) { return support::same_components(candidate, path); });
}

// The cached roots, then the data roots on the mounts that are not among them yet.
std::vector<fs::path> search_roots(const VolumeCacheMeta& volume, const std::vector<fs::path>& mounts) {
  // Cached roots come first and are resolved, so that the data roots below can be compared with
  // them by components.
  std::vector<fs::path> roots;
  for (const auto& root : volume.roots) roots.push_back(support::canonical_or_same(root));

  std::vector<fs::path> sandboxes;
  const fs::path data_dir = toolchain::tessellar_data_dir();
  if (path_on_any_mount(data_dir, mounts)) sandboxes.push_back(support::canonical_or_same(data_dir));
  for (const auto& mount : mounts) {
    const fs::path folder = mount / kProductFolder;
    // A product folder directly under the system root mount is not searched; there the data
    // directory added above is the candidate.
    if (is_system_root_mount(mount) || !support::is_existing_directory(folder)) continue;
    const fs::path canonical = support::canonical_or_same(folder);
    if (!contains_path(sandboxes, canonical)) sandboxes.push_back(canonical);
  }
  for (auto& sandbox : sandboxes) {
    if (!contains_path(roots, sandbox)) roots.push_back(std::move(sandbox));
  }
  return roots;
}

// The prefixes to examine, each once by its key: the environments inside the search roots,
// then every cached prefix.
struct CheckEntry {
  fs::path path;
  std::string key;  // prefix_key of the path
};

class CheckList {
 public:
  // The first path added for a key wins. check_list adds the listed environments first, so a
  // cached prefix that reaches the same place by another spelling is not examined twice.
  void add(fs::path path, std::string key) {
    if (keys_.insert(key).second) entries_.push_back({std::move(path), std::move(key)});
  }
  const std::vector<CheckEntry>& entries() const { return entries_; }

 private:
  std::vector<CheckEntry> entries_;
  std::unordered_set<std::string> keys_;
};

// The environments inside the search roots, canonical, each with its text as its key: the root
// itself, its env, then its envs folder's entries by name. A folder in a canonical envs folder is
// canonical as it stands; only links are resolved.
std::vector<CheckEntry> listed_prefixes(const std::vector<fs::path>& roots) {
  std::vector<CheckEntry> listed;
  // The key is taken before the path is moved into the entry.
  const auto list = [&listed](fs::path path) {
    std::string key = support::path_text(path);
    listed.push_back({std::move(path), std::move(key)});
  };
  for (const auto& root : roots) {
    // A vanished root lists nothing, but its cached prefixes still reach the check list through
    // check_list and can be judged there.
    if (!support::is_existing_directory(root)) continue;
    if (support::is_existing_directory(root / "conda-meta")) list(support::canonical_or_same(root));
    if (support::is_existing_directory(root / "env")) list(support::canonical_or_same(root / "env"));
    // Resolving the folder once spares a disk lookup for each real directory in it. The outcome of
    // the listing below is dropped, so a folder that yields no names adds no environments.
    const fs::path envs_folder = support::canonical_or_same(root / "envs");
    std::vector<std::pair<std::string, support::EntryType>> names;
    (void)support::list_folder(support::open_folder(AT_FDCWD, envs_folder.c_str()),
                               [&](int, std::string_view name, support::EntryType type) {
                                 if (type == support::EntryType::Directory || type == support::EntryType::Symlink) {
                                   names.emplace_back(name, type);
                                 }
                               });
    // Sorting makes the same folder give the same row order on each pass. The comparison of
    // AnswerInputs in reconcile_known depends on it, as it compares row indexes in order.
    std::sort(names.begin(), names.end());
    for (const auto& [name, type] : names) {
      fs::path entry = envs_folder / name;
      if (type == support::EntryType::Directory) {
        // A real directory under the canonical folder needs no resolving. A link counts if it
        // leads to a directory and is listed by its target, so a link to an environment listed
        // earlier gets the same key and is dropped by CheckList.
        list(std::move(entry));
      } else if (support::is_existing_directory(entry)) {
        list(support::canonical_or_same(entry));
      }
    }
  }
  return listed;
}

// The prefixes to examine, each once by its key: the listed environments (whose keys are their
// canonical text), then every cached prefix. `cached_keys[i]` is the prefix_key of `cached[i]`.
CheckList check_list(const std::vector<CheckEntry>& listed, const std::vector<EnvCacheRow>& cached,
                     const std::vector<std::string>& cached_keys) {
  CheckList list;
  for (const auto& entry : listed) list.add(entry.path, entry.key);
  // Cached prefixes outside the search roots, or already deleted, enter here; without them a
  // deleted environment's row would not be judged Gone.
  for (std::size_t i = 0; i < cached.size(); ++i) list.add(fs::path(cached[i].prefix), cached_keys[i]);
  return list;
}

// The prefix_key of every cached row. A row whose prefix is the text of a listed canonical path
// has that text as its key; the others resolve their paths on the disk, several at a time.
std::vector<std::string> cached_prefix_keys(const std::vector<EnvCacheRow>& cached,
                                            const std::vector<CheckEntry>& listed) {
  // The views point into the keys of `listed`, which must stay unchanged while this set is in use.
  std::unordered_set<std::string_view> canonical;
  for (const auto& entry : listed) canonical.insert(entry.key);
  // Sized up front, so each parallel job below assigns its own element and needs no lock.
  std::vector<std::string> keys(cached.size());
  std::vector<std::size_t> unresolved;
  for (std::size_t i = 0; i < cached.size(); ++i) {
    // A row with prefix "/data/mc/envs/geo" and a listed key of the same text is settled here
    // without touching the disk.
    if (canonical.contains(cached[i].prefix)) {
      keys[i] = cached[i].prefix;
    } else {
      unresolved.push_back(i);
    }
  }
  support::parallel_for_each_index(unresolved.size(), [&](std::size_t j) {
    const std::size_t i = unresolved[j];
    keys[i] = prefix_key(cached[i].prefix);
  });
  return keys;
}

// The second test resolves each mount, for a path stored in canonical form while its mount is
// given through a link.
bool lies_on_mounts(const fs::path& path, const std::vector<fs::path>& mounts) {
  if (path_on_any_mount(path, mounts)) return true;
  return std::any_of(mounts.begin(), mounts.end(), [&](const fs::path& mount) {
    return support::starts_with_components(path, support::canonical_or_same(mount));
  });
}

// Where a rescanned prefix belongs and which conda serves it.
struct Installation {
  std::string root;
  std::string conda_version;
};

// Finds the cached row of a prefix and completes a rescanned one with the installation it belongs
// to. It keeps a reference to the snapshot and pointers to its rows, so the snapshot must outlive
// it. Nothing changes after construction, which lets the parallel examinations call known()
// without a lock.
class Reconciler {
 public:
  // `cached_keys[i]` is the prefix_key of the snapshot's row i.
  Reconciler(const CacheSnapshot& snapshot, std::vector<fs::path> roots, const std::vector<std::string>& cached_keys)
      : snapshot_(snapshot), roots_(std::move(roots)) {
    // When two rows resolve to the same key, the later one replaces the earlier in the map.
    for (std::size_t i = 0; i < snapshot.envs.size(); ++i) known_[cached_keys[i]] = &snapshot.envs[i];
  }

  const EnvCacheRow* known(const std::string& key) const {
    const auto found = known_.find(key);
    return found == known_.end() ? nullptr : found->second;
  }

  // The rescanned environment adjusted as a data root's own, with its installation.
  Installation adjust(CondaEnvironmentInfo& environment, const fs::path& path, const EnvCacheRow* cached) const {
    // Any path in a sandbox gets this location kind, but the name and base flag below are changed
    // just for the product's own env folder.
    if (is_sandbox_path(path)) environment.location_kind = std::string(kLocationSandbox);
    const fs::path canonical = support::canonical_or_same(path);
    const fs::path data_env = support::canonical_or_same(toolchain::tessellar_data_dir() / "env");
    // The folder must be named exactly "env", while its parent matches the product folder in any
    // ASCII case. This recognises a product base on another volume, where `data_env` does not
    // match.
    const bool product_base =
        canonical.filename() == "env" &&
        support::equals_ignore_ascii_case(support::path_text(canonical.parent_path().filename()), kProductFolder);
    if (support::same_components(canonical, data_env) || product_base) {
      environment.name = "tessellar";
      environment.is_base = true;
      environment.location_kind = std::string(kLocationSandbox);
    }
    const std::string root = installation_root(canonical, cached);
    return {root, conda_version(root, cached)};
  }

 private:
  // Tries the cached row first, then the deepest search root containing the path, then the folder
  // layout. With roots "/a" and "/a/b", the path "/a/b/envs/geo" belongs to "/a/b".
  std::string installation_root(const fs::path& canonical, const EnvCacheRow* cached) const {
    if (cached != nullptr && !cached->installation_root.empty()) return cached->installation_root;
    const fs::path* longest = nullptr;
    std::size_t longest_length = 0;
    for (const auto& root : roots_) {
      const std::size_t length = support::path_text(root).size();
      // All candidates are ancestors of the same path or the path itself, so the longer text is
      // the deeper root.
      if (support::starts_with_components(canonical, root) && (longest == nullptr || length > longest_length)) {
        longest = &root;
        longest_length = length;
      }
    }
    if (longest != nullptr) return support::path_text(*longest);
    // Outside all roots the layout decides: "/opt/mc/envs/geo" and "/opt/mc/env" both give
    // "/opt/mc", and another path is its own root.
    const fs::path parent = canonical.parent_path();
    if (parent.filename() == "envs" && parent.has_parent_path()) return support::path_text(parent.parent_path());
    if (canonical.filename() == "env" && canonical.has_parent_path()) return support::path_text(parent);
    return support::path_text(canonical);
  }

  // Falls back from the prefix's own row to the first cached row with the same installation root,
  // then to "micromamba" for a product folder or sandbox, and last to "unknown".
  std::string conda_version(const std::string& root, const EnvCacheRow* cached) const {
    if (cached != nullptr && !cached->conda_version.empty()) return cached->conda_version;
    for (const auto& row : snapshot_.envs) {
      if (row.installation_root == root) return row.conda_version;
    }
    const fs::path root_path(root);
    if (support::equals_ignore_ascii_case(support::path_text(root_path.filename()), kProductFolder) ||
        is_sandbox_path(root_path)) {
      return "micromamba";
    }
    return "unknown";
  }

  const CacheSnapshot& snapshot_;
  const std::vector<fs::path> roots_;
  std::unordered_map<std::string, const EnvCacheRow*> known_;
};

// What the disk says of one prefix of the check list, and what follows for its cached row.
enum class Verdict {
  Gone,          // no row; a cached one is dropped
  CarryOver,     // the cached row (if any) as it is
  Rescanned,     // a new row from `environment` and `fingerprint`
  RescanFailed,  // the cached row (if any) as it is; `rescan_error` says why
};

// `fingerprint` and `environment` are filled for Rescanned, `rescan_error` for RescanFailed;
// reconcile_known dereferences them by verdict without a further check.
struct Examination {
  Verdict verdict = Verdict::CarryOver;
  std::optional<EnvFingerprint> fingerprint;
  std::optional<CondaEnvironmentInfo> environment;
  std::optional<error::AppError> rescan_error;
};

// Judges one prefix without changing shared state, so that many can run at once. The cheap checks
// come first and the scan last.
Examination examine(const fs::path& path, const EnvCacheRow* cached, const std::vector<fs::path>& mounts) {
  // A missing path is Gone just when it lies on a present mount. Otherwise its drive may simply be
  // detached, and the cached row stays.
  if (!has_metadata(path)) return {lies_on_mounts(path, mounts) ? Verdict::Gone : Verdict::CarryOver, {}, {}, {}};
  if (!support::is_existing_directory(path / "conda-meta")) return {Verdict::Gone, {}, {}, {}};
  auto fingerprint = read_fingerprint(path);
  if (!fingerprint) {
    // A fingerprint that fails for another reason proves nothing about the environment, so the
    // cached row is carried over rather than dropped.
    const bool gone = fingerprint.error() == FingerprintFailure::NoEnvironment;
    return {gone ? Verdict::Gone : Verdict::CarryOver, {}, {}, {}};
  }
  // Skipping the rescan takes all three: an equal fingerprint, the current scanner revision and a
  // readable detail. A row with unreadable detail is rescanned even if the disk has not changed.
  if (cached != nullptr && same_fingerprint(*cached, *fingerprint) && cached->scanner_revision == kScannerRevision &&
      has_readable_detail(*cached)) {
    return {Verdict::CarryOver, {}, {}, {}};
  }
  auto scanned = scan_environment_prefix(path);
  if (!scanned) return {Verdict::RescanFailed, {}, {}, std::move(scanned.error())};
  return {Verdict::Rescanned, std::move(*fingerprint), std::move(*scanned), {}};
}

CondaScanResult empty_result(std::string volume_name) {
  CondaScanResult result;
  result.volume_name = std::move(volume_name);
  return result;
}

// One shared mount is enough. Stored paths go through mount_key again, so both sides are compared
// in the same form.
bool same_mount_place(const VolumeCacheMeta& volume, const std::vector<fs::path>& mounts) {
  return std::any_of(volume.mount_paths.begin(), volume.mount_paths.end(), [&](const std::string& stored) {
    const std::string now = mount_key(stored);
    return std::any_of(mounts.begin(), mounts.end(), [&](const fs::path& mount) { return mount_key(mount) == now; });
  });
}

// A snapshot with the database's change stamp from before it was read.
struct StampedSnapshot {
  std::optional<db::ChangeStamp> stamp;
  std::shared_ptr<const CacheSnapshot> snapshot;
};

// The stamp, then the kept snapshot when it was read under that stamp, else the rows. The stamp is
// taken before the rows: a change committed after it gives a later stamp, whichever rows were read.
error::Result<StampedSnapshot> read_stamped_snapshot(db::Connection& conn, std::string_view volume_name,
                                                     const KeptRevalidation* kept) {
  auto stamp = conn.change_stamp();
  // The kept snapshot is shared, not copied; revalidate_conda_cache recognises the reuse by this
  // equal pointer.
  if (kept != nullptr && stamp == kept->stamp) return StampedSnapshot{stamp, kept->snapshot};
  auto snapshot = load_snapshot(conn, volume_name);
  if (!snapshot) return error::fail(snapshot.error());
  return StampedSnapshot{stamp, std::make_shared<const CacheSnapshot>(std::move(*snapshot))};
}

}  // namespace

// Builds the plan from the snapshot and the disk and leaves the database to commit_plan. `earlier`
// must come from this very snapshot object, as its inputs refer to rows by index.
RevalidatePlan reconcile_known(const CacheSnapshot& snapshot, const VolumeCacheMeta& volume,
                               const std::vector<fs::path>& mounts, const SnapshotAnswer* earlier) {
  const auto roots = search_roots(volume, mounts);
  // Listing comes before the keys because cached_prefix_keys uses the listed canonical paths to
  // avoid resolving most unchanged rows again.
  const auto listed = listed_prefixes(roots);
  const auto cached_keys = cached_prefix_keys(snapshot.envs, listed);
  const Reconciler reconciler(snapshot, roots, cached_keys);
  const CheckList checks = check_list(listed, snapshot.envs, cached_keys);
  const auto& entries = checks.entries();
  // One slot per entry: each job writes its own index, and the merge below reads the slots in
  // check-list order, so the answer does not depend on which job ends first.
  std::vector<Examination> examinations(entries.size());
  support::parallel_for_each_index(entries.size(), [&](std::size_t i) {
    examinations[i] = examine(entries[i].path, reconciler.known(entries[i].key), mounts);
  });

  // The answer's rows: cached ones where they are, rescanned ones in `rescanned` (its room
  // reserved, so that pointing into it stays valid).
  std::vector<const EnvCacheRow*> rows;
  std::vector<EnvCacheRow> rescanned;
  rescanned.reserve(entries.size());
  bool changed = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fs::path& path = entries[i].path;
    const EnvCacheRow* cached = reconciler.known(entries[i].key);
    auto& examined = examinations[i];
    switch (examined.verdict) {
      // A prefix that had no cached row changes nothing by being gone.
      case Verdict::Gone: changed = changed || cached != nullptr; break;
      case Verdict::Rescanned: {
        // adjust edits the environment in place, so it has to run before row_from_scan builds the
        // row from it.
        const auto installation = reconciler.adjust(*examined.environment, path, cached);
        rescanned.push_back(row_from_scan(snapshot.volume_name, installation.root, installation.conda_version, path,
                                          *examined.environment, *examined.fingerprint));
        rows.push_back(&rescanned.back());
        changed = true;
        break;
      }
      case Verdict::RescanFailed:
        logs::debug(kCondaCacheRevalidationLog, "保留旧缓存，prefix {} 重扫失败: {}", support::path_text(path),
                    error::display_text(*examined.rescan_error));
        [[fallthrough]];
      case Verdict::CarryOver:
        // Without a cached row there is nothing to keep: the prefix is left out, and the failure
        // does not count as a change.
        if (cached != nullptr) rows.push_back(cached);
        break;
    }
  }

  // A cached true is kept without looking at the disk; otherwise one root with an executable is
  // enough.
  const bool is_exe = volume.is_exe || std::any_of(roots.begin(), roots.end(), [](const fs::path& root) {
                        return sandbox_has_conda_executable(root) || conda_root_has_tool_executable(root);
                      });
  VolumeCacheMeta fresh;
  fresh.volume_name = snapshot.volume_name;
  for (const auto& mount : mounts) fresh.mount_paths.push_back(mount_key(mount));
  for (const auto& root : roots) {
    // A root that is gone drops out here, and the difference from `volume.roots` then causes a
    // write below.
    if (support::is_existing_directory(root)) fresh.roots.push_back(support::path_text(root));
  }
  fresh.scanner_revision = kScannerRevision;
  fresh.is_exe = is_exe;

  RevalidatePlan plan;
  plan.mounted = true;
  // With no change each pointer in `rows` points into `snapshot.envs`, which makes the subtraction
  // below valid: the third row gives index 2. A rescanned row lives in another vector and would
  // have no such index.
  if (!changed) {
    // Every row is the snapshot's own: the answer follows from these inputs alone.
    AnswerInputs inputs{fresh.mount_paths, is_exe, {}};
    for (const EnvCacheRow* row : rows) inputs.rows.push_back(static_cast<std::size_t>(row - snapshot.envs.data()));
    plan.inputs = std::move(inputs);
  }
  // A changed plan has no inputs and so cannot match an earlier answer. On a match the result is
  // shared instead of being built again.
  if (earlier != nullptr && plan.inputs == earlier->inputs) {
    plan.result = earlier->result;
  } else {
    plan.result = std::make_shared<const CondaScanResult>(result_from_parts(fresh, rows));
  }
  // Roots are compared in order and as text. Mount paths that differ on their own do not cause a
  // write.
  if (changed || is_exe != volume.is_exe || fresh.roots != volume.roots) {
    // The rows are copied because the plan outlives `rescanned`, into which some of the pointers
    // lead.
    std::vector<EnvCacheRow> written;
    written.reserve(rows.size());
    for (const EnvCacheRow* row : rows) written.push_back(*row);
    plan.write = db::conda::VolumeCacheWrite{fresh.volume_name, fresh.mount_paths,      fresh.is_exe,
                                             fresh.roots,       fresh.scanner_revision, std::move(written)};
  }
  return plan;
}

// Answers whether the plan holds as the volume's state. Without a write that takes a mounted
// volume and a current epoch; with one, the replacement decides under the same epoch.
// `plan.result` must be set, since the volume name is read from it.
error::Result<bool> commit_plan(db::Connection& conn, const RevalidatePlan& plan, std::uint64_t epoch) {
  if (!plan.write) return plan.mounted && epoch_is_current(plan.result->volume_name, epoch);
  return replace_volume_if_current(conn, *plan.write, epoch);
}

// Runs in three stages: read the snapshot, examine the disk, commit. The connection is taken for
// the first and last alone, so a slow disk scan does not hold it.
error::Result<CondaCacheRefresh> revalidate_conda_cache(const db::DbState& state, std::string_view volume_name) {
  const auto name = support::trim_unicode(volume_name);
  if (name.empty()) return error::fail(error::AppError::conda("卷名称不能为空"));
  // The epoch begins before anything is read, so a scan that begins later makes this pass outdated
  // by the time it commits.
  const std::uint64_t epoch = begin_volume_scan(name);
  const auto kept = kept_revalidation(name);
  auto read = state.with_conn([&](db::Connection& conn) { return read_stamped_snapshot(conn, name, kept.get()); });
  if (!read) return error::fail(read.error());
  // Refers into the snapshot owned by `read`, which is copied from and not moved until the
  // function ends.
  const CacheSnapshot& snapshot = *read->snapshot;

  RevalidatePlan plan;
  const auto mounts = resolve_volume_mount_points(name);
  // Unmounted: the cached rows are the answer, or an empty result without cached metadata, and no
  // write is planned. Reconciling needs metadata of the current scanner revision and at least one
  // mount in a known place; all other cases get the full scan.
  if (!mounts) {
    plan.result = std::make_shared<const CondaScanResult>(
        snapshot.meta ? result_from_parts(*snapshot.meta, snapshot.envs) : empty_result(std::string(name)));
  } else if (snapshot.meta && snapshot.meta->scanner_revision == kScannerRevision && !mounts->empty() &&
             same_mount_place(*snapshot.meta, *mounts)) {
    // Equal pointers prove that the kept answer's row indexes belong to this snapshot. If the rows
    // were read anew, the earlier answer is not offered.
    const bool kept_read = kept != nullptr && read->snapshot == kept->snapshot;
    plan = reconcile_known(snapshot, *snapshot.meta, *mounts, kept_read ? &kept->answer : nullptr);
  } else {
    auto scanned = scan_conda_on_mounts(name, *mounts);
    // A failed scan returns before the commit, so the cached rows stay as they were.
    if (!scanned) return error::fail(scanned.error());
    // The write is derived first, because the next line moves the scan into the result.
    plan.write = write_from_scan(*scanned);
    plan.result = std::make_shared<const CondaScanResult>(std::move(*scanned));
    plan.mounted = true;
    plan.full_scan = true;
  }

  auto committed = state.with_conn([&](db::Connection& conn) { return commit_plan(conn, plan, epoch); });
  if (!committed) return error::fail(committed.error());
  // What was read still stands for the database's rows only when nothing was written over them.
  if (*committed && !plan.write && plan.inputs && read->stamp) {
    keep_revalidation(std::make_shared<const KeptRevalidation>(
        KeptRevalidation{*read->stamp, read->snapshot, SnapshotAnswer{std::move(*plan.inputs), plan.result}}));
  }
  // An outdated pass still returns its result, with `applied` false. The result is moved last, as
  // keep_revalidation may have shared it above.
  return CondaCacheRefresh{*committed && plan.mounted, plan.mounted, plan.full_scan, std::move(plan.result)};
}

}  // namespace tessellar::conda

namespace tessellar::support {}  // namespace tessellar::support
