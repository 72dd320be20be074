#pragma once

#include "control_plane/sqlite_connection.hpp"

namespace qx_remote_control_plane {

// Brings the database to the current schema version (PRAGMA user_version), step by step.
Status migrate_sqlite_schema(SqliteConnection& connection);

}  // namespace qx_remote_control_plane
