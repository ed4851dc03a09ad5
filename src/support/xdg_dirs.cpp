/*
 * Finds the desktop's base and download folders from environment variables, a settings file and
 * defaults below the home folder. The download lookup first resolves the config base, then passes
 * each line of user-dirs.dirs to a small parser that gives nothing for lines it does not accept.
 */
#include "support/xdg_dirs.hpp"

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "support/file_read.hpp"

namespace tessellar::support {
namespace {

namespace fs = std::filesystem;

struct BaseRule {
  const char* variable;
  const char* below_home;
};

BaseRule rule_of(XdgBase base) {
  switch (base) {
    case XdgBase::Config: return {"XDG_CONFIG_HOME", ".config"};
    case XdgBase::Data: return {"XDG_DATA_HOME", ".local/share"};
    case XdgBase::State: return {"XDG_STATE_HOME", ".local/state"};
    case XdgBase::Cache: return {"XDG_CACHE_HOME", ".cache"};
  }
  return {"XDG_DATA_HOME", ".local/share"};
}

// The value of one `XDG_DOWNLOAD_DIR="…"` line, unescaped; nothing for other lines. The file's
// format allows only "$HOME/…" (or "$HOME" alone) and absolute paths, with backslash escapes.
std::optional<fs::path> download_line_value(std::string_view line, const fs::path& home) {
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  line.remove_prefix(start);
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
  if (!line.starts_with(kKey)) return std::nullopt;
  line.remove_prefix(kKey.size());
  // A blank rest gives npos, which the minimum caps at the length, since remove_prefix must not go
  // past the end.
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  bool relative_to_home = false;
  if (line.starts_with("$HOME")) {
    line.remove_prefix(5);
    // Refuses a longer name such as "$HOMEWORK/x".
    if (!line.empty() && line.front() != '/' && line.front() != '"') return std::nullopt;
    relative_to_home = true;
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  std::string value;
  for (std::size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
    // The character after a backslash is taken literally, so an escaped quote does not end the
    // value. A backslash at the very end of the line stands for itself.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value.push_back(line[i]);
  }
  if (!relative_to_home) return fs::path(value);
  // Leading slashes must go because joining an absolute path would discard home: "$HOME/Media"
  // leaves "/Media" here, which becomes "Media" and then home/Media. "$HOME/" leaves nothing and
  // means home itself.
  const auto below = std::string_view(value).substr(std::min(value.find_first_not_of('/'), value.size()));
  return below.empty() ? home : home / below;
}

}  // namespace

fs::path xdg_base_dir(XdgBase base, const fs::path& home) {
  const BaseRule rule = rule_of(base);
  const char* value = std::getenv(rule.variable);
  // An empty value is not absolute either, so it gives the default too.
  if (value != nullptr && fs::path(value).is_absolute()) return fs::path(value);
  return home / rule.below_home;
}

fs::path download_dir(const fs::path& home) {
  std::optional<fs::path> chosen;
  if (const auto text = read_whole_file(xdg_base_dir(XdgBase::Config, home) / "user-dirs.dirs")) {
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      // Only an accepted line replaces the earlier choice; a malformed later one leaves it
      // standing.
      if (auto value = download_line_value(line, home)) chosen = std::move(value);
    }
  }
  return chosen ? *chosen : home / "Downloads";
}

void drop_relative_runtime_dir() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value != nullptr && !fs::path(value).is_absolute()) ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace tessellar::support
