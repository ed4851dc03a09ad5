/*
 * Turns a JSON document into a ReleaseManifest and picks an archive from it. Reading checks
 * version, notes and date, then takes either the "platforms" entries or one url and signature at
 * the top level, so `single` is set only when there is no "platforms" member. The first bad member
 * ends the reading with its error, which means that a bad entry for one platform refuses the whole
 * manifest.
 */
#include "shell/updater/release_manifest.hpp"

#include <cctype>

#include "shell/updater/update_url.hpp"
#include "support/expected.hpp"

namespace tessellar::updater {
namespace {

using nlohmann::json;
using Refusal = tl::unexpected<std::string>;

// A string member; absent and null read as nullopt, another type is an error.
support::Expected<std::optional<std::string>, std::string> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return Refusal(std::string("\"") + key + "\" is not a string");
  return it->get<std::string>();
}

// Reads exactly `count` digits from `at`. The length is tested first, so a short text is refused
// instead of read past its end. `value` may be used only after true.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// `month` must be 1 to 12, as it indexes the table. February has 29 days in 2024 and 2000, but 28
// in 1900, which divides by 100 and not by 400.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)", "T" and "Z" in either case.
bool is_rfc3339_date_time(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The size test comes before the fixed indexes: 19 characters of date and time plus at least one
  // for the offset, so text[19] exists below too.
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return false;
  }
  // The month is tested before days_in_month uses it. A second of 60 passes because RFC 3339
  // allows leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    // A point needs at least one digit after it, so "12:00:00.Z" is refused here.
    if (at == start) return false;
  }
  // A fraction may run to the end of the text; the offset is then empty and matches neither form
  // below.
  const std::string_view offset = text.substr(at);
  if (offset == "Z" || offset == "z") return true;
  int offset_hour, offset_minute;
  return offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && digits(offset, 1, 2, offset_hour) &&
         offset[3] == ':' && digits(offset, 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

support::Expected<ReleaseAsset, std::string> read_asset(const json& object, const std::string& where) {
  auto url = optional_text(object, "url");
  // Two levels: the outer result fails on a wrong type, the inner optional is empty for an absent
  // or null member. Both types are tested before either absence is reported.
  if (!url) return Refusal(where + ": " + url.error());
  auto signature = optional_text(object, "signature");
  if (!signature) return Refusal(where + ": " + signature.error());
  if (!*url) return Refusal(where + " has no \"url\"");
  if (!*signature) return Refusal(where + " has no \"signature\"");
  if (!absolute_url_origin(**url)) return Refusal(where + ": \"url\" is not an absolute URL");
  return ReleaseAsset{**url, **signature};
}

}  // namespace

support::Expected<ReleaseManifest, std::string> read_release_manifest(const json& document) {
  if (!document.is_object()) return Refusal(std::string("the manifest is not a JSON object"));
  ReleaseManifest manifest;
  manifest.raw = document;

  auto version = optional_text(document, "version");
  // "name" stands in only when "version" is absent or null. A "version" of another type stays an
  // error and is reported next.
  if (version && !*version) version = optional_text(document, "name");
  if (!version) return Refusal(version.error());
  if (!*version) return Refusal(std::string("the manifest has no \"version\""));
  // A view into `version`, which must stay unchanged while `text` is used. "v1.2.3" is parsed and
  // stored as "1.2.3", while the error quotes the text as received.
  std::string_view text = **version;
  while (text.starts_with('v')) text.remove_prefix(1);
  auto parsed = support::parse_semantic_version(text);
  if (!parsed) return Refusal("\"" + **version + "\" is not a semantic version");
  manifest.version = *parsed;
  manifest.version_text = std::string(text);

  auto notes = optional_text(document, "notes");
  if (!notes) return Refusal(notes.error());
  manifest.notes = *notes;
  auto pub_date = optional_text(document, "pub_date");
  if (!pub_date) return Refusal(pub_date.error());
  if (*pub_date && !is_rfc3339_date_time(**pub_date)) {
    return Refusal("\"pub_date\" " + **pub_date + " is not an RFC 3339 date-time");
  }
  manifest.pub_date = *pub_date;

  // The member's presence alone selects the platform form. A null is refused as not an object, and
  // an empty object gives a manifest for which release_asset_for finds nothing.
  if (auto platforms = document.find("platforms"); platforms != document.end()) {
    if (!platforms->is_object()) return Refusal(std::string("\"platforms\" is not an object"));
    for (const auto& [key, entry] : platforms->items()) {
      const std::string where = "the platform entry \"" + key + "\"";
      if (!entry.is_object()) return Refusal(where + " is not an object");
      auto asset = read_asset(entry, where);
      if (!asset) return Refusal(asset.error());
      manifest.platforms.emplace(key, std::move(*asset));
    }
    return manifest;
  }
  auto single = read_asset(document, "the manifest");
  if (!single) return Refusal(single.error());
  manifest.single = std::move(*single);
  return manifest;
}

std::optional<ReleaseAsset> release_asset_for(const ReleaseManifest& manifest,
                                              std::span<const std::string> platform_keys) {
  if (manifest.single) return manifest.single;
  // The order of the keys decides, not that of the map, so callers put the most specific key
  // first.
  for (const auto& key : platform_keys) {
    if (auto it = manifest.platforms.find(key); it != manifest.platforms.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace tessellar::updater
