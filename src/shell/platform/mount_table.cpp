/*
 * Turns the text of a mount table into entries and picks out the mount points under a folder. Each
 * line is cut at blanks first and its paths unescaped afterwards, since an escaped blank must not
 * end a field. The cut fields are views into the line, while the entries own their strings and
 * outlive it.
 */
#include "shell/platform/mount_table.hpp"

#include <algorithm>
#include <sstream>
#include <string_view>

#include "support/file_read.hpp"
#include "support/paths.hpp"

namespace tessellar::shell::platform {
namespace {

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

// Mount table fields escape blanks, tabs, line feeds and backslashes as three octal digits.
std::string unescape_octal(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal_digit(field[i + 1]) && is_octal_digit(field[i + 2]) &&
        is_octal_digit(field[i + 3])) {
      // The digits make one byte: \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank. Decoded bytes are
      // not scanned again, so a backslash from \134 starts no new escape.
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    const auto end = line.find(' ', start);
    const auto length = (end == std::string_view::npos ? line.size() : end) - start;
    if (length > 0) fields.push_back(line.substr(start, length));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fields;
}

// "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
std::optional<MountEntry> parse_mount_line(std::string_view line) {
  const auto fields = split_fields(line);
  // The number of optional fields before the lone "-" varies, so type and source are counted from
  // it; the other fields have fixed places from the start.
  const auto separator = std::find(fields.begin(), fields.end(), "-");
  if (fields.size() < 6 || separator == fields.end() || fields.end() - separator < 3) return std::nullopt;
  // The mount's own options, not those of the file system at the line's end: a read-only bind
  // mount of a writable file system counts as read-only.
  const auto options = fields[5];
  const bool read_only = options == "ro" || options.starts_with("ro,");
  return MountEntry{unescape_octal(fields[4]), std::string(fields[2]), std::string(separator[1]),
                    unescape_octal(separator[2]), read_only};
}

}  // namespace

std::vector<MountEntry> parse_mounts(const std::string& mount_table) {
  std::vector<MountEntry> mounts;
  std::istringstream lines(mount_table);
  for (std::string line; std::getline(lines, line);) {
    if (auto mount = parse_mount_line(line)) mounts.push_back(std::move(*mount));
  }
  return mounts;
}

std::optional<std::vector<std::filesystem::path>> mount_points_within(const std::filesystem::path& folder,
                                                                      const std::filesystem::path& mountinfo) {
  const auto table = support::read_whole_file(mountinfo);
  // An unreadable table gives no list at all, a readable one without a match an empty list.
  if (!table) return std::nullopt;
  std::vector<std::filesystem::path> inside;
  for (const auto& mount : parse_mounts(*table)) {
    const std::filesystem::path point(mount.mount_point);
    if (support::starts_with_components(point, folder)) inside.push_back(point);
  }
  return inside;
}

}  // namespace tessellar::shell::platform
