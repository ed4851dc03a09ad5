#include "services/dashboard/conda/pip_sandbox.hpp"

#include <algorithm>

#include "services/dashboard/conda/geo_catalog.hpp"
#include "support/file_read.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_utf8_file(const fs::path& path) {
  auto bytes = support::read_whole_file(path);
  if (!bytes || !support::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The trimmed rest of a line that begins with `label`.
std::optional<std::string> header_value(std::string_view line, std::string_view label) {
  if (!line.starts_with(label)) return std::nullopt;
  return std::string(support::trim_unicode(line.substr(label.size())));
}

// Calls `visit` with the metadata of every distribution folder of the prefix, in walking order.
template <class Visit>
void walk_installed_dists(const fs::path& prefix, Visit&& visit) {
  for (const auto& folder : site_packages_dirs(prefix)) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!name.ends_with(".dist-info") && !name.ends_with(".egg-info")) continue;
      if (!support::is_valid_utf8(name) || !support::is_existing_directory(it->path())) continue;
      if (auto metadata = parse_dist_metadata(it->path())) visit(std::move(*metadata));
    }
  }
}

}  // namespace

std::string pep503_name(std::string_view name) {
  std::string normalised;
  bool separator_pending = false;
  for (const char c : name) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    if (lower || upper || digit) {
      if (separator_pending && !normalised.empty()) normalised += '-';
      separator_pending = false;
      normalised += upper ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (c == '-' || c == '.' || c == '_') {
      separator_pending = true;
    }
  }
  return normalised;
}

std::vector<fs::path> site_packages_dirs(const fs::path& prefix) {
  std::vector<fs::path> folders;
  const fs::path lib = prefix / "lib";
  std::error_code ec;
  for (fs::directory_iterator it(lib, ec), end; !ec && it != end; it.increment(ec)) {
    if (support::path_text(it->path().filename()).starts_with("python"))
      folders.push_back(it->path() / "site-packages");
  }
  folders.push_back(lib / "site-packages");
  return folders;
}

std::optional<DistMetadata> parse_dist_metadata(const fs::path& dist_folder) {
  auto text = read_utf8_file(dist_folder / "METADATA");
  if (!text) text = read_utf8_file(dist_folder / "PKG-INFO");
  if (!text) return std::nullopt;

  std::optional<std::string> name;
  std::optional<std::string> version;
  std::string_view rest = *text;
  while (!rest.empty() && !(name && version)) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!name) name = header_value(line, "Name:");
    if (!version) version = header_value(line, "Version:");
  }
  if (!name || name->empty()) return std::nullopt;
  return DistMetadata{std::move(*name), version.value_or("")};
}

std::vector<ImportDepInfo> list_registry_pypi_dists(const fs::path& prefix,
                                                    const std::unordered_set<std::string>& conda_names) {
  std::unordered_set<std::string> conda_normalised;
  for (const auto& name : conda_names) conda_normalised.insert(pep503_name(name));

  std::vector<ImportDepInfo> listed;
  std::unordered_set<std::string> seen;
  walk_installed_dists(prefix, [&](DistMetadata metadata) {
    std::string name = pep503_name(metadata.name) == "torch" ? "pytorch" : support::to_ascii_lower(metadata.name);
    const std::string normalised = pep503_name(name);
    if (!is_pypi_only_package(name) || conda_normalised.contains(normalised)) return;
    if (!seen.insert(normalised).second) return;
    listed.push_back({std::move(name), std::move(metadata.version)});
  });
  std::stable_sort(listed.begin(), listed.end(),
                   [](const ImportDepInfo& a, const ImportDepInfo& b) { return a.name < b.name; });
  return listed;
}

}  // namespace tessellar::conda
