#pragma once

// The device-migration bridge commands. Both are synchronous: they run on the UI thread.

#include "error/app_error.hpp"
#include "services/changing/export_devices.hpp"

namespace tessellar::db {
class DbState;
}

namespace tessellar::shell {
struct Opener;
}

namespace tessellar::changing {

// The whole export holds the database connection, so every other database user waits for it.
error::Result<ExportDevicesResult> export_devices_cmd(const db::DbState& db, const shell::Opener& opener,
                                                      const ExportDevicesPayload& payload);

}  // namespace tessellar::changing
