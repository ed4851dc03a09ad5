#pragma once

// The preview of a device-migration bundle before anything is done with it: the text or file
// is read and checked (size, encoding, document, every nested entry) and what it holds is
// answered with warnings. It writes nothing; no step of the system applies a bundle.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "services/changing/bundle_entries.hpp"
#include "services/changing/vqn_file.hpp"
#include "support/json_codec.hpp"

namespace tessellar::changing {

// `vqnText` wins when not blank; else the absolute `filePath` of a .vqn file.
struct ParseDevicesVqnPayload {
  std::optional<std::string> file_path;
  std::optional<std::string> vqn_text;
};

struct ParseDevicesVqnResult {
  std::string generated_by;
  std::string kind;
  std::uint32_t export_format = 1;
  std::string exported_at;
  std::optional<std::string> source_machine_id;  // as read, untrimmed
  std::uint32_t environment_count = 0;
  std::uint32_t template_count = 0;
  std::uint32_t gee_task_count = 0;
  std::vector<ParsedEnvironmentPreview> environments;
  std::vector<ParsedTemplatePreview> templates;
  std::vector<ParsedGeeTaskPreview> gee_tasks;
  std::vector<std::string> warnings;
  bool ready_to_import = true;
  std::uint64_t source_bytes = 0;  // bytes read from the file, or the normalised text's length
};

error::Result<ParseDevicesVqnResult> parse_devices_vqn(const ParseDevicesVqnPayload& payload);

// Drops a leading byte-order mark, refuses a blank text, turns CR LF and lone CR into LF and
// refuses a NUL; otherwise the text is unchanged (not trimmed).
error::Result<std::string> normalize_vqn_text(std::string_view text);

}  // namespace tessellar::changing

TESSELLAR_JSON_CODEC(tessellar::changing::ParseDevicesVqnPayload);
TESSELLAR_JSON_CODEC(tessellar::changing::ParseDevicesVqnResult);
