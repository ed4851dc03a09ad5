// Packs every regular file below a folder into a generated C++ source: a read-only table from
// "/relative/path" to the file compressed as one Brotli stream, sorted by path so the run-time
// look-up is a binary search that allocates nothing.
//
//   tessellar_embed_assets <folder> <output.cpp> <function-name>
//
// The output defines `const tessellar::shell::AssetTable& tessellar::shell::<function-name>()`.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

struct PackedFile {
  std::string key;
  std::string compressed;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& content, const fs::path& path) {
  std::string out(BrotliEncoderMaxCompressedSize(content.size()), '\0');
  size_t out_size = out.size();
  const auto* in = reinterpret_cast<const uint8_t*>(content.data());
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(), in,
                             &out_size, reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("cannot compress " + path.string());
  }
  out.resize(out_size);
  return out;
}

// A C++ string literal holding arbitrary bytes. Octal escapes of three digits never run into
// the next character, unlike hexadecimal ones.
std::string byte_literal(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + 64);
  out += '"';
  int column = 0;
  for (unsigned char c : bytes) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\%03o", c);
    out += escaped;
    if (++column == 40) {
      out += "\"\n    \"";
      column = 0;
    }
  }
  out += '"';
  return out;
}

std::string key_literal(const std::string& key) {
  std::string out = "\"";
  for (char c : key) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::vector<PackedFile> pack_folder(const fs::path& folder) {
  std::vector<PackedFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    auto relative = fs::relative(entry.path(), folder).generic_string();
    files.push_back({"/" + relative, compress(read_file(entry.path()), entry.path())});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return files;
}

std::string generate(const std::vector<PackedFile>& files, const std::string& function_name) {
  std::ostringstream out;
  out << "// Generated at build time by tessellar_embed_assets; do not edit.\n"
      << "#include \"shell/assets/asset_table.hpp\"\n\n"
      << "namespace tessellar::shell {\nnamespace {\n\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out << "constexpr char kBytes" << i << "[] =\n    " << byte_literal(files[i].compressed) << ";\n\n";
  }
  out << "constexpr EmbeddedAsset kAssets[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out << "    {" << key_literal(files[i].key) << ", {kBytes" << i << ", " << files[i].compressed.size() << "}},\n";
  }
  if (files.empty()) out << "    {\"\", {}},\n";
  out << "};\n\n}  // namespace\n\n"
      << "const AssetTable& " << function_name << "() {\n"
      << "  static constexpr AssetTable table{std::span<const EmbeddedAsset>(kAssets, " << files.size() << ")};\n"
      << "  return table;\n}\n\n}  // namespace tessellar::shell\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tessellar_embed_assets <folder> <output.cpp> <function-name>\n";
    return 2;
  }
  try {
    const fs::path folder = argv[1];
    if (!fs::is_directory(folder)) throw std::runtime_error("no such folder: " + folder.string());
    const auto source = generate(pack_folder(folder), argv[3]);
    const fs::path output = argv[2];
    const fs::path partial = output.string() + ".partial";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out << source;
      if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, output);
  } catch (const std::exception& e) {
    std::cerr << "tessellar_embed_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
