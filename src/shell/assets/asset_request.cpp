/*
 * Turns a requested path into a decompressed body with its content type. serve_request runs the
 * steps in order: resolve_request_path picks a table entry, decompress_asset unpacks its Brotli
 * stream, and content_type_of looks at the unpacked bytes before the name. A failed step ends the
 * request with an error. Nothing is cached here, so each request decompresses its asset again.
 */
#include "shell/assets/asset_request.hpp"

#include <array>
#include <cstdint>

#include <brotli/decode.h>

#include "support/text.hpp"

namespace tessellar::shell {
namespace {

constexpr std::string_view kEntryPage = "index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes are gathered first and handed to lossy_utf8 as a whole, since one character may span
// several escapes: "%C3%A9" yields two bytes that form a single "é". A "%" without two hex digits
// after it stays as it is.
std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the slash.
      raw += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      raw += text[i];
    }
  }
  return support::lossy_utf8(raw);
}

bool starts_with_bytes(std::string_view body, std::initializer_list<unsigned char> magic) {
  if (body.size() < magic.size()) return false;
  size_t i = 0;
  for (unsigned char m : magic) {
    // char may be signed, and 0x89 would then compare as a negative number.
    if (static_cast<unsigned char>(body[i++]) != m) return false;
  }
  return true;
}

std::string_view sniffed_type(std::string_view body) {
  if (starts_with_bytes(body, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
  if (starts_with_bytes(body, {0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts_with_bytes(body, {'G', 'I', 'F', '8'})) return "image/gif";
  // RIFF is a container shared with other formats such as WAV, so the name at offset 8 decides;
  // the four bytes between hold a length.
  if (body.size() >= 12 && body.substr(0, 4) == "RIFF" && body.substr(8, 4) == "WEBP") return "image/webp";
  if (starts_with_bytes(body, {'I', 'D', '3'})) return "audio/mpeg";
  // An MPEG audio frame without a tag starts with eleven set bits.
  if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0xFF &&
      (static_cast<unsigned char>(body[1]) & 0xE0) == 0xE0) {
    return "audio/mpeg";
  }
  if (starts_with_bytes(body, {'O', 'g', 'g', 'S'})) return "audio/ogg";
  if (starts_with_bytes(body, {'w', 'O', 'F', '2'})) return "font/woff2";
  if (starts_with_bytes(body, {'w', 'O', 'F', 'F'})) return "font/woff";
  return {};
}

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

// Each extension has its only dot at the front, so none is a suffix of another and the order of
// the entries has no effect. The match is case-sensitive.
constexpr std::array kExtensionTypes{
    ExtensionType{".html", "text/html"},        ExtensionType{".htm", "text/html"},
    ExtensionType{".js", "text/javascript"},    ExtensionType{".mjs", "text/javascript"},
    ExtensionType{".css", "text/css"},          ExtensionType{".svg", "image/svg+xml"},
    ExtensionType{".json", "application/json"}, ExtensionType{".map", "application/json"},
    ExtensionType{".txt", "text/plain"},        ExtensionType{".wasm", "application/wasm"},
    ExtensionType{".ico", "image/x-icon"},      ExtensionType{".png", "image/png"},
    ExtensionType{".jpg", "image/jpeg"},        ExtensionType{".jpeg", "image/jpeg"},
    ExtensionType{".mp3", "audio/mpeg"},        ExtensionType{".woff2", "font/woff2"},
    ExtensionType{".woff", "font/woff"},        ExtensionType{".webp", "image/webp"},
};

}  // namespace

// For "/settings/" the keys tried are "/settings", "/settings.html", "/settings/index.html" and
// "/index.html"; a path of "/" or "" starts from the entry page. The returned pointer refers to
// the table's own entry.
const EmbeddedAsset* resolve_request_path(const AssetTable& table, std::string_view request_path) {
  std::string_view trimmed = request_path;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) {
    path = kEntryPage;
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  for (const std::string& key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/" + std::string(kEntryPage)}) {
    if (const auto* asset = find_asset(table, key)) return asset;
  }
  return nullptr;
}

error::Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return error::fail(error::AppError::other("brotli decoder unavailable"));
  std::string out;
  std::array<uint8_t, 64 * 1024> chunk{};
  size_t available_in = asset.brotli.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(asset.brotli.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // All input is offered at once, so a decoder that asks for more has met a stream that ends
  // early; that leaves the loop and counts as incomplete.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  // Bytes left over after the end of the stream also count as corruption.
  const bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  // The error code lives in the decoder state, so it must be read before the state is destroyed.
  const std::string reason = complete ? "" : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  BrotliDecoderDestroyInstance(state);
  if (!complete) {
    return error::fail(error::AppError::other("corrupt asset " + std::string(asset.path) + ": " +
                                              (reason.empty() ? "truncated stream" : reason)));
  }
  return out;
}

std::string_view content_type_of(std::string_view path, std::string_view body) {
  if (auto sniffed = sniffed_type(body); !sniffed.empty()) return sniffed;
  for (const auto& [extension, type] : kExtensionTypes) {
    if (path.size() >= extension.size() && path.substr(path.size() - extension.size()) == extension) return type;
  }
  return "application/octet-stream";
}

error::Result<ServedAsset> serve_request(const AssetTable& table, std::string_view request_path) {
  const auto* asset = resolve_request_path(table, request_path);
  if (asset == nullptr) return error::fail(error::AppError::other("not found"));
  auto body = decompress_asset(*asset);
  if (!body) return error::fail(body.error());
  // The type follows the key that was found, not the request, so "/settings" answered by
  // "/index.html" is still text/html. It must be computed before the body is moved away.
  std::string type(content_type_of(asset->path, *body));
  return ServedAsset{std::string(asset->path), std::move(*body), std::move(type)};
}

}  // namespace tessellar::shell
