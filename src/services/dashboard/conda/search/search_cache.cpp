#include "services/dashboard/conda/search/search_cache.hpp"

#include <string>
#include <system_error>

#include "support/atomic_file.hpp"
#include "support/expected.hpp"
#include "support/file_read.hpp"
#include "support/file_write.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

constexpr std::uint32_t kFormatVersion = 1;

struct SearchCacheFile {
  std::uint32_t version = kFormatVersion;
  std::string query;
  std::uint64_t fetched_at_unix = 0;
  std::vector<RemotePackage> packages;
};

}  // namespace
}  // namespace tessellar::conda

TESSELLAR_JSON_LOCAL_RECORD(tessellar::conda::RemotePackage, field("name", &R::name),
                            field("size_bytes", &R::size_bytes).or_default(), field("license", &R::license));

TESSELLAR_JSON_LOCAL_RECORD(tessellar::conda::SearchCacheFile, field("version", &R::version), field("query", &R::query),
                            field("fetched_at_unix", &R::fetched_at_unix), field("packages", &R::packages));

namespace tessellar::conda {

namespace fs = std::filesystem;

fs::path conda_forge_search_cache_file(const fs::path& data_root, std::string_view query) {
  const std::string file = support::to_ascii_lower(support::trim_unicode(query)) + ".json";
  return toolchain::cache_dir(data_root) / "conda-forge-search" / file;
}

std::optional<std::vector<RemotePackage>> read_search_cache(const fs::path& data_root, std::string_view query,
                                                            bool allow_stale, std::uint64_t now_unix) {
  const auto bytes = support::read_whole_file(conda_forge_search_cache_file(data_root, query));
  if (!bytes) return std::nullopt;
  auto cached = support::read_json<SearchCacheFile>(*bytes);
  if (!cached || cached->version != kFormatVersion || cached->packages.empty()) return std::nullopt;
  const std::uint64_t age = now_unix > cached->fetched_at_unix ? now_unix - cached->fetched_at_unix : 0;
  if (!allow_stale && age > kSearchCacheFreshSeconds) return std::nullopt;
  return std::move(cached->packages);
}

void write_search_cache(const fs::path& data_root, std::string_view query, const std::vector<RemotePackage>& packages,
                        std::uint64_t now_unix) {
  const fs::path file = conda_forge_search_cache_file(data_root, query);
  std::error_code ec = support::create_real_folder(file.parent_path());
  if (ec) return;
  const SearchCacheFile cached{kFormatVersion, support::to_ascii_lower(support::trim_unicode(query)), now_unix,
                               packages};
  support::drop_result(support::replace_file_atomically(file, support::dump_compact(support::to_json(cached))),
                       "a search not cached is only searched again");
}

}  // namespace tessellar::conda
