#pragma once

// Reading a portable environment manifest as lines, without a YAML library: the export marker
// that every manifest of ours carries, then the few line forms the export writes and the usual
// hand edits of them (keys in any case, quotes, inline lists, trailing comments, CR LF). Nothing
// here cleans the content; see manifest_sanitize.hpp.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"

namespace tessellar::conda {

// One dependency item as written, with the block it came from.
struct RawDepLine {
  enum class Origin { CondaLine, PipLine };
  Origin origin = Origin::CondaLine;
  std::string text;
};

// A parsed, uncleaned manifest.
struct RawEnvYml {
  // The value of the last `name` key; empty without one.
  std::string name;
  // Normalised channel names, each once, in order of appearance.
  std::vector<std::string> channels;
  std::vector<RawDepLine> dependencies;
  // From a "# source-platform:" comment line, the last one winning.
  std::optional<std::string> source_platform_hint;
  bool pip_section_seen = false;
  bool prefix_seen = false;
};

// A manifest lists a few hundred packages; far more is not one, and would only fill memory.
inline constexpr std::size_t kManifestByteLimit = 8 * 1024 * 1024;

// The manifest text of a request: the trimmed `yamlText` when it is not blank, else the content
// of the absolute .yml / .yaml file `filePath`; either at most kManifestByteLimit bytes.
error::Result<std::string> load_yml_text(const std::optional<std::string>& yaml_text,
                                         const std::optional<std::string>& file_path);

// Refuses a text without our generated-by marker line or with an export format other than
// "1" and "2".
error::Result<void> check_export_marker(std::string_view text);

// The body's name, channels and dependency items; refuses a text without any dependency item.
error::Result<RawEnvYml> parse_env_yml_lines(std::string_view text);

// Key and value around the first ":", both trimmed; none when the key is empty, begins with "-"
// or holds a "/" or a blank.
std::optional<std::pair<std::string, std::string>> split_key_value(std::string_view text);

// The trimmed text without one pair of matching outer quotes.
std::string unquote(std::string_view text);

// The unquoted text's lower_channel_name (channel_names.hpp).
std::string normalize_channel_name(std::string_view text);

// Appends the normalised channel unless it is empty or already listed.
void push_channel(std::vector<std::string>& channels, std::string_view text);

}  // namespace tessellar::conda
