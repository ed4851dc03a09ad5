#pragma once

// The bundle file: a comment header that identifies it, then one JSON document carrying the
// private environments, the user templates and (for a device migration) the stored Earth
// Engine task rows. Two kinds share it: the device-migration bundle (.vqn) and the lab bundle
// (.vqs). Its writer, its one reader and the check both of them run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/gee/gee_task.hpp"
#include "error/app_error.hpp"
#include "support/json_codec.hpp"

namespace tessellar::changing {

inline constexpr std::string_view kVqnGeneratedBy = "Tessellar";
inline constexpr std::uint32_t kVqnFormatVersion = 1;
inline constexpr std::string_view kDeviceMigrationKind = "device-migration";
inline constexpr std::string_view kLabBundleKind = "lab-bundle";
// How the texts of each kind name it.
inline constexpr std::string_view kMigrationBundleName = "换机包";
inline constexpr std::string_view kLabBundleName = "实验室同步包";
// What one bundle may carry, whichever way it arrives: a bundle starts one import per environment.
inline constexpr std::size_t kMaxBundleBytes = 33'554'432;
inline constexpr std::size_t kMaxBundleEnvironments = 64;
inline constexpr std::size_t kMaxBundleTemplates = 128;
inline constexpr std::size_t kMaxBundleGeeTasks = 10'000;

// One private environment as its portable manifest.
struct VqnEnvironmentEntry {
  std::string env_name;
  std::string yaml;  // the manifest text, unchanged
  std::string source_platform;
  std::uint32_t package_count = 0;
  std::vector<std::string> channels;
  bool requested_only = false;
};

// One user template as its template-file text.
struct VqnTemplateEntry {
  std::string template_id;
  std::string template_name;
  std::string content;  // the .vqt text, unchanged
  std::uint32_t package_count = 0;
  std::string python_version;
  bool is_custom = false;
};

struct VqnDocument {
  std::string generated_by;
  std::uint32_t export_format = 0;
  std::string kind;
  std::string exported_at;  // Unix seconds in decimal
  std::optional<std::string> source_machine_id;
  std::vector<VqnEnvironmentEntry> environments;
  std::vector<VqnTemplateEntry> templates;
  std::vector<db::gee::GeeTaskMigrationRow> gee_tasks;  // always empty in a lab bundle
};

// The file's text: the kind's description lines, the marker naming format 1 and the kind line,
// then the document as pretty JSON, one final LF, LF line ends only. Refuses a document that
// fails assert_vqn_document_markers.
error::Result<std::string> render_vqn_file(const VqnDocument& document);

// Reads a bundle's whole text (LF or CR LF line ends, no byte-order mark): the first marker of
// the leading comment block, then the JSON body, then assert_vqn_document_markers. Any failure
// is Other with the rule's message. It has no size limit and knows no file names.
error::Result<VqnDocument> parse_vqn_file(std::string_view text);

// The count limits of the readers, refused in the texts of the bundle's own name ("换机包",
// "实验室同步包"): environments, then templates, then Earth Engine tasks. The exports check
// them too, so they never write a bundle the readers refuse.
error::Result<void> check_entry_counts(const VqnDocument& document, std::string_view bundle_name);

// generatedBy "Tessellar", exportFormat 1, a kind of the two, and no task rows in a lab bundle.
error::Result<void> assert_vqn_document_markers(const VqnDocument& document);

// A count as the bundle records report it: at most 4294967295.
inline std::uint32_t saturated_count(std::size_t count) {
  return count > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(count);
}

// The current time as decimal Unix seconds ("0" before 1970).
std::string utc_now_secs_string();

}  // namespace tessellar::changing

TESSELLAR_JSON_CODEC(tessellar::changing::VqnEnvironmentEntry);
TESSELLAR_JSON_CODEC(tessellar::changing::VqnTemplateEntry);
TESSELLAR_JSON_CODEC(tessellar::changing::VqnDocument);
