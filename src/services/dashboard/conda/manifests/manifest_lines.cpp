/*
 * Turns the text of an exported environment manifest into raw fields or a refusal, one line at a
 * time. A caller gets the text from load_yml_text, has check_export_marker look for the export's
 * own comment line, and then lets parse_env_yml_lines feed numbered lines to a BodyParser. The
 * parser holds the state that gives a bare "- item" its meaning: the current section, whether a
 * pip block is open and how deep that block began. Package names and versions leave here unjudged;
 * the body is refused only when it has no dependency item.
 */
#include "services/dashboard/conda/manifests/manifest_lines.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logs/logger.hpp"
#include "services/dashboard/conda/catalogue/channel_names.hpp"
#include "support/file_read.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using error::AppError;

// marker_format compares these with a lower-cased comment, so the marker texts and the format key
// have to stay in lower case. kSourcePlatformPrefix is compared with the comment as written.
constexpr std::string_view kExactMarkerPrefix = "generated-by: tessellar export-format=";
constexpr std::string_view kLooseMarkerPrefix = "generated-by:";
constexpr std::string_view kLooseMarkerProduct = "tessellar";
constexpr std::string_view kFormatKey = "export-format=";
constexpr std::string_view kLooseDefaultFormat = "2";
constexpr std::string_view kAcceptedFormats[] = {"1", "2"};
constexpr std::string_view kSourcePlatformPrefix = "source-platform:";
// Top-level keys that end an open pip block.
constexpr std::string_view kBodyKeys[] = {"name", "channels", "prefix", "variables", "dependencies"};

using error::refuse_conda;

std::string content_too_large(std::size_t size) {
  return fmt::format("environment.yml 内容过大（{} 字节，上限 {}）", size, kManifestByteLimit);
}

std::string trimmed_line(std::string_view text) { return std::string(support::trim_unicode(text)); }

// Lines cut at line feeds, a carriage return before a line feed dropped with it; a final line
// feed starts no further line.
std::vector<std::string_view> text_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b",
  // and an empty text gives no lines. Blank lines in between are kept, so the line numbers counted
  // from this list stay true.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// What follows the "#" of a comment line, trimmed; none for any other line.
std::optional<std::string_view> comment_text(std::string_view line) {
  const auto rest = support::trim_unicode_start(line);
  if (!rest.starts_with('#')) return std::nullopt;
  return support::trim_unicode(rest.substr(1));
}

// The export format named by a marker comment, or none when the comment is no marker.
std::optional<std::string> marker_format(std::string_view comment) {
  const std::string lower = support::to_ascii_lower(comment);
  if (lower.size() >= kExactMarkerPrefix.size() && lower.starts_with(kExactMarkerPrefix)) {
    // The whole rest of the comment is the format: "generated-by: tessellar export-format=2" gives
    // "2", and further words after it would become part of the format. Nothing after the "=" gives
    // an empty format here, not the default.
    return trimmed_line(std::string_view(lower).substr(kExactMarkerPrefix.size()));
  }
  if (lower.size() < kLooseMarkerPrefix.size() || !lower.starts_with(kLooseMarkerPrefix) ||
      lower.find(kLooseMarkerProduct) == std::string::npos) {
    return std::nullopt;
  }
  const auto at = lower.find(kFormatKey);
  if (at == std::string::npos) return std::string(kLooseDefaultFormat);
  // The position comes from the lower-cased copy but cuts the original, which relies on ASCII
  // lower-casing keeping every byte in its place. "Generated-by: Tessellar 3 export-format=1"
  // gives "1".
  std::string format = trimmed_line(comment.substr(at + kFormatKey.size()));
  return format.empty() ? std::string(kLooseDefaultFormat) : format;
}

// A line with quotes taken out and a trailing comment cut off: its trimmed content and the
// number of spaces it began with.
struct PreparedLine {
  std::string content;
  std::size_t indent = 0;
};

PreparedLine prepare_line(std::string_view line) {
  // A "#" counts as text only inside quotes: `  - "numpy=1.26" # pinned` becomes `- numpy=1.26`
  // with indent 2. A quote of the other kind inside a quoted part is kept. The quote state starts
  // afresh with each line, so a quoted text cannot span lines.
  std::string copy;
  bool in_double = false;
  bool in_single = false;
  for (const char c : line) {
    if (c == '"' && !in_single) {
      in_double = !in_double;
    } else if (c == '\'' && !in_double) {
      in_single = !in_single;
    } else if (c == '#' && !in_double && !in_single) {
      break;
    } else {
      copy += c;
    }
  }
  // A copy that is empty or all spaces has no such position, and the clamp turns npos into its
  // length. Tabs do not count as indent.
  const std::size_t indent = std::min(copy.find_first_not_of(' '), copy.size());
  return {trimmed_line(copy), indent};
}

// The elements of an inline list "[a, b]" (or "a, b"), each trimmed and unquoted, empty ones left out.
std::vector<std::string> inline_list(std::string_view value) {
  std::string_view list = support::trim_unicode(value);
  if (list.size() >= 2 && list.front() == '[' && list.back() == ']') list = list.substr(1, list.size() - 2);
  std::vector<std::string> elements;
  // A plain value such as "conda-forge" is a list of one, while an empty value or "[]" gives no
  // elements, so key_line can call this without testing the value first.
  while (true) {
    const auto comma = list.find(',');
    std::string element = unquote(list.substr(0, comma));
    if (!element.empty()) elements.push_back(std::move(element));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return elements;
}

// The body pass: a current section and whether a pip block is open.
class BodyParser {
 public:
  void line(std::size_t number, std::string_view text) {
    // Comment lines leave the section and pip state alone, so one in the middle of a pip block
    // does not close it.
    if (const auto comment = comment_text(text)) {
      if (comment->starts_with(kSourcePlatformPrefix)) {
        std::string platform = trimmed_line(comment->substr(kSourcePlatformPrefix.size()));
        if (!platform.empty()) raw_.source_platform_hint = std::move(platform);
      }
      return;
    }
    const PreparedLine prepared = prepare_line(text);
    if (prepared.content.empty()) return;
    if (in_pip_) {
      pip_block_line(number, prepared);
    } else {
      body_line(number, prepared);
    }
  }

  error::Result<RawEnvYml> finish() && {
    // Pip items count here too, so a manifest with nothing but pip items passes; sanitize_raw_env
    // refuses it later for want of a conda package.
    if (!raw_.dependencies.empty()) return std::move(raw_);
    if (!raw_.name.empty() || !raw_.channels.empty()) return refuse_conda("environment.yml 中 dependencies 为空");
    return refuse_conda("无法解析 environment.yml：未找到 name / channels / dependencies");
  }

 private:
  enum class Section { None, Channels, Dependencies };

  static bool is_item(const PreparedLine& line) { return line.content.starts_with('-'); }
  static std::string item_text(const PreparedLine& line) {
    return trimmed_line(std::string_view(line.content).substr(1));
  }

  void open_pip_block(std::size_t indent) {
    raw_.pip_section_seen = true;
    in_pip_ = true;
    pip_indent_ = indent;
  }

  void add(RawDepLine::Origin origin, std::string text) { raw_.dependencies.push_back({origin, std::move(text)}); }

  void pip_block_line(std::size_t number, const PreparedLine& line) {
    if (line.indent == 0) {
      // A known key at column 0 closes the block and is then read again as an ordinary body line,
      // so that "channels:" after the pip items still opens its section.
      const auto key_value = split_key_value(line.content);
      if (key_value && std::ranges::find(kBodyKeys, support::to_ascii_lower(key_value->first)) != std::end(kBodyKeys)) {
        section_ = Section::None;
        in_pip_ = false;
        return body_line(number, line);
      }
    }
    if (!is_item(line)) return;
    // The export indents pip items by four; an item indented no deeper than the pip entry
    // itself belongs to the dependencies again.
    if (line.indent <= 2 && line.indent <= pip_indent_) {
      in_pip_ = false;
      return body_line(number, line);
    }
    const std::string item = item_text(line);
    if (!item.empty() && item != "pip:") add(RawDepLine::Origin::PipLine, unquote(item));
  }

  void body_line(std::size_t number, const PreparedLine& line) {
    // Trying keys first cannot swallow an item, since split_key_value refuses a key that begins
    // with "-": "- conda-forge::numpy" has colons but goes on to the item branches.
    if (const auto key_value = split_key_value(line.content)) {
      return key_line(support::to_ascii_lower(key_value->first), key_value->second, line.indent);
    }
    if (line.content == "- pip:") {
      if (section_ == Section::Dependencies) open_pip_block(line.indent);
      return;
    }
    if (!is_item(line)) return;
    const std::string item = item_text(line);
    switch (section_) {
      case Section::None: logs::debug("import_env", "忽略未归类列表项 L{}: {}", number, item); return;
      case Section::Channels: push_channel(raw_.channels, item); return;
      case Section::Dependencies:
        // Catches spellings that the exact test above misses, such as two blanks after the dash.
        if (item.starts_with("pip:")) return open_pip_block(line.indent);
        // "- pip 24" is dropped, while "- pip" and "- pip=24" stay conda items.
        if (item.size() >= 4 && support::to_ascii_lower(item).starts_with("pip ")) return;
        return add(RawDepLine::Origin::CondaLine, unquote(item));
    }
  }

  void key_line(const std::string& key, const std::string& value, std::size_t indent) {
    // A "pip:" line without a dash opens the block as well, but only among the dependencies;
    // elsewhere it is handled as an unknown key.
    if (key == "pip" && section_ == Section::Dependencies) return open_pip_block(indent);
    in_pip_ = false;
    if (key == "name") {
      raw_.name = unquote(value);
      section_ = Section::None;
    } else if (key == "prefix") {
      raw_.prefix_seen = true;
      section_ = Section::None;
    } else if (key == "channels") {
      // An empty value means that the items follow on lines of their own. An inline list closes
      // the section at once, so later "- x" lines are not taken for channels. A repeated key adds
      // to what is already there.
      section_ = value.empty() ? Section::Channels : Section::None;
      for (const auto& channel : inline_list(value)) push_channel(raw_.channels, channel);
    } else if (key == "dependencies") {
      section_ = value.empty() ? Section::Dependencies : Section::None;
      for (auto& item : inline_list(value)) add(RawDepLine::Origin::CondaLine, std::move(item));
    } else if (indent == 0) {
      // An unknown key at column 0, such as "variables", ends the section so that its items do not
      // become channels or dependencies. An indented one leaves the section open.
      section_ = Section::None;
    }
  }

  RawEnvYml raw_;
  Section section_ = Section::None;
  bool in_pip_ = false;
  std::size_t pip_indent_ = 0;
};

}  // namespace

error::Result<std::string> load_yml_text(const std::optional<std::string>& yaml_text,
                                         const std::optional<std::string>& file_path) {
  if (yaml_text) {
    if (auto text = support::non_blank_trimmed(*yaml_text)) {
      // A text that is too large is refused outright, without falling back to the file.
      if (text->size() > kManifestByteLimit) return refuse_conda(content_too_large(text->size()));
      return std::move(*text);
    }
  }
  const auto path_text = file_path ? support::non_blank_trimmed(*file_path) : std::nullopt;
  if (!path_text) return refuse_conda("请提供 yamlText 或 filePath");
  const auto argument = support::absolute_path_argument(*path_text);
  if (!argument) return refuse_conda("filePath 必须是绝对路径");
  const fs::path& path = *argument;
  std::error_code ec;
  // With an error code nothing is thrown: a missing path, a folder and a path that cannot be
  // examined all get this refusal.
  if (!fs::is_regular_file(path, ec)) return refuse_conda(fmt::format("yml 文件不存在: {}", *path_text));
  const std::string extension = support::to_ascii_lower(path.extension().string());
  if (extension != ".yml" && extension != ".yaml") return refuse_conda("仅支持 .yml / .yaml 环境清单");
  const auto size = fs::file_size(path, ec);
  // A failed size query is not final, because the capped read below applies the limit again.
  if (!ec && size > kManifestByteLimit) {
    return refuse_conda(fmt::format("environment.yml 文件过大（{} 字节，上限 {}）", size, kManifestByteLimit));
  }
  // One byte beyond the limit shows a file that grew since its size was read.
  auto bytes = support::read_file_prefix(path, kManifestByteLimit + 1);
  // A failed read and invalid UTF-8 share the I/O error at the end, each with its own reason.
  std::string reason;
  if (!bytes) {
    reason = bytes.error().message();
  } else if (bytes->size() > kManifestByteLimit) {
    return refuse_conda(content_too_large(bytes->size()));
  } else if (!support::is_valid_utf8(*bytes)) {
    reason = "stream did not contain valid UTF-8";
  } else {
    return std::move(*bytes);
  }
  return error::fail(AppError::io(fmt::format("读取 environment.yml 失败 {}: {}", *path_text, reason)));
}

error::Result<void> check_export_marker(std::string_view text) {
  // The first marker decides, wherever it stands in the text. Other comments are passed over, and
  // a later marker cannot rescue an unaccepted format.
  for (const auto line : text_lines(text)) {
    const auto comment = comment_text(line);
    if (!comment) continue;
    const auto format = marker_format(*comment);
    if (!format) continue;
    if (std::ranges::find(kAcceptedFormats, *format) != std::end(kAcceptedFormats)) return {};
    return refuse_conda(fmt::format("不支持的 Tessellar 导出格式版本 '{}'（当前支持 {}），请使用匹配版本的软件重新导出",
                                    *format, fmt::join(kAcceptedFormats, " / ")));
  }
  return refuse_conda(
      "仅支持导入由 Tessellar 导出的环境清单（缺少 generated-by: Tessellar 标识），请先在本软件中导出 .yml 后再导入");
}

error::Result<RawEnvYml> parse_env_yml_lines(std::string_view text) {
  BodyParser parser;
  std::size_t number = 0;
  for (const auto line : text_lines(text)) parser.line(++number, line);
  return std::move(parser).finish();
}

std::optional<std::pair<std::string, std::string>> split_key_value(std::string_view text) {
  // Later colons belong to the value: "prefix: C:\envs" gives "prefix" and "C:\envs". "name:"
  // gives an empty value, which key_line reads as a list still to come for channels and
  // dependencies.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string key = trimmed_line(text.substr(0, colon));
  if (key.empty() || key.starts_with('-') || key.find('/') != std::string::npos ||
      support::split_unicode_white_space(key).size() != 1) {
    return std::nullopt;
  }
  return std::pair{std::move(key), trimmed_line(text.substr(colon + 1))};
}

std::string unquote(std::string_view text) {
  const auto t = support::trim_unicode(text);
  // The length test keeps a lone quote from serving as both ends. One layer goes, and blanks
  // inside the quotes stay.
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) {
    return std::string(t.substr(1, t.size() - 2));
  }
  return std::string(t);
}

std::string normalize_channel_name(std::string_view text) { return lower_channel_name(unquote(text)); }

void push_channel(std::vector<std::string>& channels, std::string_view text) {
  // The search runs on the normalised name, so two spellings that normalise alike make one entry,
  // at the place of the first.
  std::string channel = normalize_channel_name(text);
  if (!channel.empty() && std::ranges::find(channels, channel) == channels.end())
    channels.push_back(std::move(channel));
}

}  // namespace tessellar::conda
