#pragma once

// Custom templates were once kept in "conda_custom_templates.json" in the application
// configuration folder; they now live in the template table. The file is moved into the table
// once, then renamed "conda_custom_templates.json.bak".

#include "error/app_error.hpp"

namespace tessellar::db {
class Connection;
}

namespace tessellar::shell {
class AppHandle;
}

namespace tessellar::conda {

// Acts only while no active custom template is stored and the file exists: inserts each of
// its templates as it stands (a refused one is logged and skipped), then renames the file.
// Every problem is logged or passed over silently; only a failed table read is returned.
error::Result<void> migrate_legacy_json_if_needed(const shell::AppHandle& app, db::Connection& conn);

}  // namespace tessellar::conda
