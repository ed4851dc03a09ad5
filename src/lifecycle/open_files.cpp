/*
 * Turns command-line arguments and URLs into template paths and holds them in a process-wide queue
 * until the page takes them. Candidates pass through `normalize_candidate`, which decides what
 * counts as a template, and then through a duplicate test under the queue's lock. Announcing paths
 * is separate from queueing them: an event takes nothing off the queue, and only
 * `take_pending_paths` removes entries.
 */
#include "lifecycle/open_files.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include <curl/curl.h>

#include "logs/logger.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"

TESSELLAR_JSON_LOCAL_RECORD(tessellar::lifecycle::OpenVqtPayload, field("paths", &lifecycle::OpenVqtPayload::paths));

namespace tessellar::lifecycle {
namespace {

// `paths` keeps the arrival order and `queued` answers membership. Both must hold the same
// strings, so they are changed together while `mutex` is held.
struct PendingStore {
  std::mutex mutex;
  std::deque<std::string> paths;
  // The same paths, for the duplicate test: a hand-over may bring tens of thousands.
  std::unordered_set<std::string> queued;
};

PendingStore& store() {
  // The store is allocated once and never destroyed, so a thread still running while the process
  // exits cannot find it gone.
  static PendingStore& instance = *new PendingStore;
  return instance;
}

// The extension is read from the last component, which trailing separators do not end.
bool has_template_extension(std::string_view path_text) {
  while (path_text.size() > 1 && path_text.ends_with('/')) path_text.remove_suffix(1);
  // "/a/b.VQT/" passes, as the slash is cut and case is ignored. A file named just ".vqt" does
  // not, because the standard library treats a leading dot as part of the name and reports no
  // extension.
  return support::equals_ignore_ascii_case(std::filesystem::path(path_text).extension().native(), ".vqt");
}

// A file URL names a local file only when its host is empty or "localhost".
bool has_local_host(std::string_view url) {
  const std::size_t scheme_end = url.find(':');
  std::string_view rest = url.substr(scheme_end + 1);
  if (!rest.starts_with("//")) return true;
  rest.remove_prefix(2);
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  return host.empty() || support::equals_ignore_ascii_case(host, "localhost");
}

// The local path of a file URL (percent-escapes decoded, invalid UTF-8 replaced), or nothing
// for a text that is no such URL.
std::optional<std::string> file_url_to_path(std::string_view url) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  const std::string text(url);
  // The flag lets the parser accept schemes that libcurl itself cannot transfer; the scheme is
  // checked separately below.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  const bool is_file = std::string_view(scheme) == "file";
  // libcurl allocates the returned text and the caller must release it with `curl_free`, so the
  // comparison is made before this line.
  curl_free(scheme);
  if (!is_file || !has_local_host(url)) return std::nullopt;

  char* path = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_PATH, &path, CURLU_URLDECODE) != CURLUE_OK) return std::nullopt;
  std::string decoded = support::lossy_utf8(path);
  curl_free(path);
  if (!decoded.starts_with('/')) decoded.insert(decoded.begin(), '/');
  return decoded;
}

// All quotes at either end go, whether or not they pair up, so `"a.vqt` and `""a.vqt""` both
// become a.vqt.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// Appends the accepted candidates that are neither queued nor already taken by this call.
std::vector<std::string> push_candidates(const std::vector<std::string>& candidates,
                                         const RelativeBase& relative_base) {
  std::vector<std::string> pushed;
  PendingStore& pending = store();
  // The lock is held for the whole batch, so paths from two simultaneous calls do not interleave
  // in the queue.
  std::lock_guard lock(pending.mutex);
  for (const auto& candidate : candidates) {
    auto path = normalize_candidate(candidate, relative_base);
    if (!path) continue;
    if (!pending.queued.insert(*path).second) continue;
    pending.paths.push_back(*path);
    pushed.push_back(std::move(*path));
  }
  return pushed;
}

}  // namespace

RelativeBase current_folder() {
  std::error_code ec;
  auto folder = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return folder;
}

std::optional<std::string> normalize_candidate(std::string_view text, const RelativeBase& relative_base) {
  const std::string_view trimmed = strip_quotes(support::trim_unicode(text));
  if (trimmed.empty()) return std::nullopt;

  // A text with this prefix is judged as a URL only; when that fails it is dropped, not tried
  // again as a relative path.
  if (trimmed.starts_with("file:")) {
    auto path = file_url_to_path(trimmed);
    if (!path || !has_template_extension(*path)) return std::nullopt;
    return path;
  }

  std::string path(trimmed);
  if (!has_template_extension(path)) return std::nullopt;
  if (std::filesystem::path(path).is_absolute() || !relative_base) return path;
  // With the base /home/u, "sub/../a.vqt" becomes "/home/u/sub/../a.vqt". The dots are not
  // resolved, so two spellings of one file count as different entries in the duplicate test.
  return (*relative_base / path).string();
}

std::vector<std::string> push_from_argv(std::span<const std::string> args, const RelativeBase& relative_base) {
  std::vector<std::string> candidates;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (support::is_valid_utf8(args[i])) candidates.push_back(args[i]);
  }
  return push_candidates(candidates, relative_base);
}

std::vector<std::string> push_from_urls(std::span<const std::string> urls) {
  const RelativeBase base = current_folder();
  std::vector<std::string> candidates;
  for (const auto& url : urls) {
    // The extension is not checked on this branch: a file URL of another type gets through here
    // and is dropped when `push_candidates` normalises it.
    if (auto path = file_url_to_path(url)) {
      candidates.push_back(std::move(*path));
    } else if (auto normalized = normalize_candidate(url, base)) {
      candidates.push_back(std::move(*normalized));
    }
  }
  return push_candidates(candidates, base);
}

void collect_startup_argv(std::span<const std::string> process_args) {
  const auto queued = push_from_argv(process_args, current_folder());
  if (!queued.empty()) logs::info("lifecycle", "启动 argv 含 .vqt: {}", support::debug_list_head(queued, kLoggedPaths));
}

void emit_open_vqt(const shell::AppHandle& app, std::vector<std::string> paths) {
  if (paths.empty()) return;
  logs::info("lifecycle", "派发 {}: {}", kOpenVqtEvent, support::debug_list_head(paths, kLoggedPaths));
  // Cut only after logging, so the record covers the full list: of 600 paths, 512 are sent. The
  // minimum keeps `resize` from padding a shorter list with empty strings.
  paths.resize(std::min(paths.size(), kOpenVqtBatch));
  const OpenVqtPayload payload{std::move(paths)};
  if (auto sent = app.emit(kOpenVqtEvent, support::dump_compact(support::to_json(payload))); !sent) {
    logs::warn("lifecycle", "派发 {} 失败: {}", kOpenVqtEvent, sent.error().message);
  }
}

std::vector<std::string> take_pending_paths() {
  PendingStore& pending = store();
  std::lock_guard lock(pending.mutex);
  // With 600 paths queued, the first call takes 512, the second 88 and the third returns nothing.
  const auto end = pending.paths.begin() + static_cast<std::ptrdiff_t>(std::min(pending.paths.size(), kOpenVqtBatch));
  std::vector<std::string> taken(std::make_move_iterator(pending.paths.begin()), std::make_move_iterator(end));
  pending.paths.erase(pending.paths.begin(), end);
  // The set is cleared from `taken` because the strings were moved out of the deque. From here on
  // the same path can be queued again.
  for (const auto& path : taken) pending.queued.erase(path);
  return taken;
}

}  // namespace tessellar::lifecycle
