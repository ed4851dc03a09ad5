/*
 * Reduces the spellings of a conda channel to one short name, with short_name doing the work for
 * both public forms and portable_channel filtering the lower-case one.
 */
#include "services/dashboard/conda/catalogue/channel_names.hpp"

#include <algorithm>
#include <initializer_list>

#include "support/text.hpp"

namespace tessellar::conda {
namespace {

// A channel text naming this host is the defaults channel.
constexpr std::string_view kDefaultsRepositoryHost = "repo.anaconda.com";

// The short name of a trimmed channel text, `known` being the names found anywhere in it.
std::string short_name(std::string_view channel, std::initializer_list<std::string_view> known) {
  if (channel.empty()) return "";
  if (channel == "defaults" || channel.find(kDefaultsRepositoryHost) != std::string_view::npos) return "defaults";
  for (const std::string_view name : known) {
    if (channel.find(name) != std::string_view::npos) return std::string(name);
  }
  std::string_view path = channel;
  while (path.ends_with('/')) path.remove_suffix(1);
  // "mirror/team/geo//" is cut to "mirror/team/geo" and gives "geo". A text of slashes alone
  // leaves nothing, so the channel itself is returned.
  const auto slash = path.rfind('/');
  const auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(last.empty() ? channel : last);
}

}  // namespace

std::string normalize_channel(std::string_view channel) {
  return short_name(support::trim_unicode(channel), {"conda-forge", "bioconda", "pytorch"});
}

std::string lower_channel_name(std::string_view channel) {
  // Lower-casing comes first because the searches are case-sensitive. bioconda is not in this
  // list, so "x/bioconda/linux-64" gives "linux-64" here but "bioconda" from normalize_channel.
  return short_name(support::to_ascii_lower(support::trim_unicode(channel)), {"conda-forge"});
}

std::optional<std::string> portable_channel(std::string_view channel) {
  std::string name = lower_channel_name(channel);
  // An empty name matches no entry, so a blank channel gives none.
  if (std::ranges::find(kPortableChannels, name) == std::end(kPortableChannels)) return std::nullopt;
  return name;
}

}  // namespace tessellar::conda
