#pragma once

// The device-migration export: every private environment of every managed volume as a portable
// manifest, every custom template as template-file text and every stored Earth Engine task row,
// written as one .vqn bundle. A broken environment or template is left out with a warning.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "services/changing/vqn_file.hpp"
#include "support/json_codec.hpp"

namespace tessellar::db {
class Connection;
}

namespace tessellar::shell {
struct Opener;
}

namespace tessellar::changing {

struct ExportDevicesPayload {
  std::optional<std::string> output_path;  // wins over `save_to_downloads` when not blank
  std::optional<bool> save_to_downloads;   // absent or null: true
  std::optional<std::string> language;     // for the templates' display names
};

struct ExportDevicesResult {
  std::string output_path;
  std::string suggested_filename;
  std::uint32_t environment_count = 0;
  std::uint32_t template_count = 0;
  std::uint32_t gee_task_count = 0;
  std::vector<std::string> warnings;
};

template <class Entry>
struct CollectedEntries {
  std::vector<Entry> entries;
  std::vector<std::string> warnings;  // in the order met
};

// The private environments below the data directory and each volume's product folder, found
// afresh (no scan cache), each once by canonical prefix and once by name.
CollectedEntries<VqnEnvironmentEntry> collect_environment_entries(const shell::Opener& opener);

// The custom templates in listing order, each once by trimmed id; fails only when the listing
// does.
error::Result<CollectedEntries<VqnTemplateEntry>> collect_template_entries(db::Connection& conn,
                                                                           const std::optional<std::string>& language,
                                                                           const shell::Opener& opener);

struct CollectedBundle {
  VqnDocument document;               // no task rows yet
  std::vector<std::string> warnings;  // the environments' first, then the templates'
};

// A document of the kind stamped now, holding what both collectors found.
error::Result<CollectedBundle> collect_bundle_document(db::Connection& conn, std::string_view kind,
                                                       const std::optional<std::string>& machine_id,
                                                       const std::optional<std::string>& language,
                                                       const shell::Opener& opener);

// The table of task rows is never pruned: past `limit`, the archived rows that were archived
// first are left out until the rest fits, answering the warning that says so. Active rows stay,
// so the rows may still be too many.
std::optional<std::string> leave_out_oldest_archived(std::vector<db::gee::GeeTaskMigrationRow>& tasks,
                                                     std::size_t limit);

// "tessellar-migrate-{id}-{seconds}.vqn" with the first 24 characters of the trimmed identifier
// (each but ASCII letters, digits and "-" as "_"), or "tessellar-migrate-{seconds}.vqn".
std::string migration_file_name(const std::optional<std::string>& machine_id, std::string_view seconds);

// Collects, renders and writes the bundle (resolve_and_write_bundle); the file is chosen only
// after everything is collected.
error::Result<ExportDevicesResult> export_devices(db::Connection& conn, const ExportDevicesPayload& payload,
                                                  const shell::Opener& opener);

}  // namespace tessellar::changing

TESSELLAR_JSON_CODEC(tessellar::changing::ExportDevicesPayload);
TESSELLAR_JSON_CODEC(tessellar::changing::ExportDevicesResult);
