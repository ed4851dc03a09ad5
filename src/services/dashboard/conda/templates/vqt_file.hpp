#pragma once

// The template file (.vqt): a six-line comment header that identifies it, then one JSON
// document holding one environment template. Its writer and its one reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/conda/stored_custom_template.hpp"
#include "error/app_error.hpp"

namespace tessellar::conda {

inline constexpr std::uint32_t kVqtFormatVersion = 1;
inline constexpr std::string_view kVqtGeneratedBy = "Tessellar";
inline constexpr std::string_view kVqtKind = "conda-template";
inline constexpr std::size_t kVqtNameLimit = 64;
inline constexpr std::size_t kVqtDescriptionLimit = 500;

struct VqtTemplateBody {
  std::string id;
  std::string name;
  std::string description;
  std::optional<LocaleMap> names;
  std::optional<LocaleMap> descriptions;
  std::string python_version;
  bool is_custom = false;
  std::vector<std::string> package_names;
};

struct VqtDocument {
  std::string generated_by;
  std::uint32_t export_format = 0;
  std::string kind;
  std::string exported_at;  // Unix seconds in decimal
  VqtTemplateBody template_body;
};

// The file's text for the document: the header naming format 1, the document as pretty JSON
// with two-space indentation, one final LF; every CR LF and lone CR becomes LF.
std::string render_vqt_text(const VqtDocument& document);

// Reads a template file's whole text, with every rule of the format in its order; answers the
// document as decoded (texts untrimmed, the Python version as stored) or Other with the rule's
// message. Pure: it reads no file.
error::Result<VqtDocument> parse_vqt_file(std::string_view text);

// generatedBy, exportFormat and kind, compared byte for byte.
error::Result<void> assert_vqt_document_markers(const VqtDocument& document);

// Whether the text holds a control character: U+0000 to U+001F but TAB, LF and CR, or U+007F
// to U+009F.
bool contains_control_chars(std::string_view text);

// The version's first two dot-separated parts joined by a dot; the whole text without a dot.
std::string python_major_minor(std::string_view version);

// "3.10", "3.11" or "3.12" from the trimmed text's first two dot-separated parts (the whole
// text when it has no dot).
error::Result<std::string> normalize_python_version(std::string_view text);

}  // namespace tessellar::conda
