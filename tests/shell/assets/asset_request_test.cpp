/*
 * Follows a page request from its path to the bytes served, over small tables of brotli-compressed
 * files built in memory. resolve_request_path picks an entry, falling back to the entry page,
 * while find_asset underlies exact lookups; serve_request returns the decompressed body with its
 * content type and the path of the file that was chosen. The fixture compresses real text, so the
 * serving tests check the round trip and not just the lookup.
 */
#include "shell/assets/asset_request.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace tessellar::shell {
namespace {

std::string brotli(const std::string& content) {
  std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
  size_t size = out.size();
  // size goes in as the room in the buffer and comes out as the number of bytes written, so the
  // resize below must follow the call; without it the stream would end in zero bytes.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                    reinterpret_cast<const uint8_t*>(content.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small front end: owns its compressed bytes and exposes them as a sorted table.
struct FixtureTable {
  std::vector<std::string> paths;
  std::vector<std::string> compressed;
  std::vector<EmbeddedAsset> entries;

  explicit FixtureTable(std::vector<std::pair<std::string, std::string>> files) {
    std::sort(files.begin(), files.end());
    for (auto& [path, content] : files) {
      paths.push_back(path);
      compressed.push_back(brotli(content));
    }
    // The entries are made in a second pass, when both vectors have stopped growing. A push_back
    // can move the strings, and an entry that refers to one of them would be left dangling.
    for (size_t i = 0; i < paths.size(); ++i) entries.push_back({paths[i], compressed[i]});
  }
  AssetTable table() const { return {entries}; }
};

const FixtureTable& front_end() {
  static const FixtureTable fixture({
      {"/index.html", "<!doctype html><div id=app></div>"},
      {"/about.html", "about"},
      {"/docs/index.html", "docs"},
      {"/assets/app.js", "export const x = 1;"},
      {"/assets/index-CbCJBXml.css", std::string(165574, 'c')},
      {"/assets/a b.svg", "<svg/>"},
      {"/assets/café.png", "\x89PNG\r\n\x1a\n...."},
  });
  return fixture;
}

TEST(AssetLookup, FollowsTheRequestOrder) {
  struct Case {
    const char* request;
    const char* served;
  };
  // An exact file comes first, then the path with .html, then its index.html, and last the entry
  // page: /docs has neither of the first two and gets /docs/index.html. Percent escapes are
  // decoded before the lookup. %C3%A9 gives the two bytes stored for é, while %E9 gives a single
  // byte that matches no key and so ends at /index.html.
  for (const Case& c : std::vector<Case>{
           {"", "/index.html"},
           {"/", "/index.html"},
           {"/index.html", "/index.html"},
           {"/about", "/about.html"},
           {"/about/", "/about.html"},
           {"/docs", "/docs/index.html"},
           {"/docs/", "/docs/index.html"},
           {"/assets/app.js", "/assets/app.js"},
           {"/%61ssets/%61pp.js", "/assets/app.js"},
           {"/assets/a%20b.svg", "/assets/a b.svg"},
           {"/assets/caf%C3%A9.png", "/assets/café.png"},
           {"/templates", "/index.html"},
           {"/dashboard/env/list", "/index.html"},
           {"/assets/missing.js", "/index.html"},
           {"/assets/caf%E9.png", "/index.html"},
       }) {
    const auto* asset = resolve_request_path(front_end().table(), c.request);
    ASSERT_NE(asset, nullptr) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
  }
}

TEST(AssetLookup, KeysAreExactByteStrings) {
  const auto table = front_end().table();
  EXPECT_NE(find_asset(table, "/about.html"), nullptr);
  // find_asset takes the key as it stands: the trailing slash and the missing .html that a request
  // may have are misses here.
  for (const char* key : {"about.html", "/About.html", "/about.html/", "/about.htm", ""}) {
    EXPECT_EQ(find_asset(table, key), nullptr) << key;
  }
}

TEST(AssetLookup, WithoutEntryPageAnUnknownPathIsNotFound) {
  // With no /index.html in the table the last fallback has nothing to give, so the request fails
  // instead of being served a page.
  const FixtureTable fixture(std::vector<std::pair<std::string, std::string>>{{"/assets/app.js", "x"}});
  auto served = serve_request(fixture.table(), "/somewhere");
  ASSERT_FALSE(served);
  EXPECT_EQ(error::display_text(served.error()), "not found");
  EXPECT_TRUE(serve_request(fixture.table(), "/assets/app.js"));
}

TEST(AssetServing, DecompressesTheWholeFileWithItsContentType) {
  // A run of one letter compresses to a tiny stream, so the decoder must produce far more bytes
  // than it is given, and the comparison catches output that was cut short.
  auto css = serve_request(front_end().table(), "/assets/index-CbCJBXml.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->body, std::string(165574, 'c'));
  EXPECT_EQ(css->content_type, "text/css");

  auto js = serve_request(front_end().table(), "/assets/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->body, "export const x = 1;");
  EXPECT_EQ(js->content_type, "text/javascript");

  auto route = serve_request(front_end().table(), "/projects");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->path, "/index.html");
  EXPECT_EQ(route->content_type, "text/html");
}

TEST(AssetServing, ContentTypeFromContentThenExtension) {
  struct Case {
    const char* path;
    std::string body;
    const char* type;
  };
  // The leading bytes win over the name: misnamed.bin starts with the PNG signature and is served
  // as image/png. Where the content decides nothing the extension does, and an unknown one gives
  // application/octet-stream. The two mp3 rows differ in how they start, one with an ID3 tag and
  // one directly with an audio frame.
  for (const Case& c : std::vector<Case>{
           {"/index.html", "<!doctype html>", "text/html"},
           {"/assets/x.js", "let a", "text/javascript"},
           {"/assets/x.css", "a{}", "text/css"},
           {"/favicon.svg", "<svg/>", "image/svg+xml"},
           {"/assets/photo.jpg", "\xFF\xD8\xFF\xE0rest", "image/jpeg"},
           {"/assets/picture.png", "\x89PNG\r\n\x1a\nrest", "image/png"},
           {"/assets/Orbit_success-abcdefgh.mp3", "ID3\x04rest", "audio/mpeg"},
           {"/assets/Signal_failed-abcdefgh.mp3", "\xFF\xFBrest", "audio/mpeg"},
           {"/assets/misnamed.bin", "\x89PNG\r\n\x1a\nrest", "image/png"},
           {"/assets/unknown.xyz", "plain", "application/octet-stream"},
       }) {
    EXPECT_EQ(content_type_of(c.path, c.body), c.type) << c.path;
  }
}

TEST(AssetServing, CorruptStreamIsAnError) {
  const std::string good = brotli("hello world, hello world");
  // The first stream is well formed but stops halfway, so running out of input has to be an error
  // and not a shorter file.
  for (const std::string& bad : {good.substr(0, good.size() / 2), std::string("\xFF\xFF\xFF\xFF", 4)}) {
    EXPECT_FALSE(decompress_asset({"/x.txt", bad}));
  }
}

}  // namespace
}  // namespace tessellar::shell
