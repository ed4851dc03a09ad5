/*
 * Lends the export a database connection through with_conn for its whole run and passes the result
 * or error back.
 */
#include "services/changing/commands.hpp"

#include "db/db_state.hpp"

namespace tessellar::changing {

error::Result<ExportDevicesResult> export_devices_cmd(const db::DbState& db, const shell::Opener& opener,
                                                      const ExportDevicesPayload& payload) {
  return db.with_conn([&](db::Connection& conn) { return export_devices(conn, payload, opener); });
}

}  // namespace tessellar::changing
