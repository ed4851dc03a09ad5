#pragma once

#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "shell/assets/asset_table.hpp"

namespace tessellar::shell {

// One answer of the application's URL scheme.
struct ServedAsset {
  std::string path;  // the key that was served
  std::string body;  // decompressed
  std::string content_type;
};

// The asset that answers a request path: the path itself, then with ".html", then with
// "/index.html", and finally the entry page, so in-page routes reload correctly. nullptr only
// when the entry page itself is missing.
const EmbeddedAsset* resolve_request_path(const AssetTable& table, std::string_view request_path);

// Decompresses one stored Brotli stream.
error::Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The content type from the content where it reveals one (pictures, sounds), else from the
// file extension.
std::string_view content_type_of(std::string_view path, std::string_view body);

// The whole answer to one request; fails with "not found" when nothing can answer.
error::Result<ServedAsset> serve_request(const AssetTable& table, std::string_view request_path);

}  // namespace tessellar::shell
