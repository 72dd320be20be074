#pragma once

#include "control_plane/postgresql_connection.hpp"

namespace qx_remote_control_plane {

// Brings the database to the current schema version, step by step. Instances that start at once
// take turns on an advisory lock, so each step runs exactly once.
Status migrate_postgresql_schema(PostgresqlConnection& connection);

}  // namespace qx_remote_control_plane
