#include "control_plane/sqlite_schema.hpp"

#include <array>

namespace qx_remote_control_plane {

namespace {

// Migration N brings the schema from version N to N+1. Append, never edit a published step.
constexpr std::array<const char*, 4> kMigrations{
    R"sql(
CREATE TABLE devices (
  public_id TEXT PRIMARY KEY,
  public_key TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  platform TEXT NOT NULL,
  legal_version TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL
);
CREATE TABLE used_nonces (
  signer TEXT NOT NULL,
  nonce TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  PRIMARY KEY (signer, nonce)
) WITHOUT ROWID;
CREATE INDEX used_nonces_expiry ON used_nonces (expires_at);
CREATE TABLE pairing_codes (
  code TEXT PRIMARY KEY,
  owner_id TEXT NOT NULL UNIQUE REFERENCES devices (public_id),
  expires_at INTEGER NOT NULL
);
CREATE TABLE failed_claims (
  device_id TEXT NOT NULL,
  failed_at INTEGER NOT NULL
);
CREATE INDEX failed_claims_device ON failed_claims (device_id, failed_at);
CREATE TABLE address_book_groups (
  id TEXT PRIMARY KEY,
  owner_id TEXT NOT NULL REFERENCES devices (public_id),
  name TEXT NOT NULL,
  parent_group_id TEXT REFERENCES address_book_groups (id),
  position INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX address_book_groups_owner ON address_book_groups (owner_id);
CREATE TABLE address_book_devices (
  owner_id TEXT NOT NULL REFERENCES devices (public_id),
  device_id TEXT NOT NULL REFERENCES devices (public_id),
  controllable INTEGER NOT NULL,
  alias TEXT,
  group_id TEXT REFERENCES address_book_groups (id),
  position INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (owner_id, device_id)
);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  controller_id TEXT NOT NULL REFERENCES devices (public_id),
  target_id TEXT NOT NULL REFERENCES devices (public_id),
  requested_permissions TEXT NOT NULL,
  granted_permissions TEXT,
  state TEXT NOT NULL,
  requested_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  controller_connectivity TEXT,
  target_connectivity TEXT
);
CREATE INDEX sessions_target_state ON sessions (target_id, state);
CREATE TABLE session_tickets (
  ticket_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions (id),
  side TEXT NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
)sql",
    R"sql(
CREATE TABLE presence_sockets (
  socket_id TEXT PRIMARY KEY,
  device_id TEXT NOT NULL,
  instance_id TEXT NOT NULL,
  refreshed_at INTEGER NOT NULL
);
CREATE INDEX presence_sockets_device ON presence_sockets (device_id, refreshed_at);
CREATE INDEX presence_sockets_instance ON presence_sockets (instance_id);
)sql",
    R"sql(
ALTER TABLE devices ADD COLUMN revoked_at INTEGER;
ALTER TABLE devices ADD COLUMN client_version TEXT;
CREATE INDEX devices_revoked ON devices (revoked_at);
ALTER TABLE sessions ADD COLUMN answered_at INTEGER;
ALTER TABLE sessions ADD COLUMN ended_at INTEGER;
CREATE INDEX sessions_requested ON sessions (requested_at);
)sql",
    R"sql(
ALTER TABLE devices ADD COLUMN remote_input INTEGER NOT NULL DEFAULT 0;
)sql"};

}  // namespace

// Call this on a connection with no open transaction, because each script starts its own and
// SQLite does not nest BEGIN.
Status migrate_sqlite_schema(SqliteConnection& connection) {
  auto version_row = connection.query_one("PRAGMA user_version");
  if (!version_row) return std::unexpected(version_row.error());
  const auto version = static_cast<std::size_t>((*version_row)->integer(0));
  // A database at version 2 gets the scripts at index 2 and 3 and ends at version 4. At version 4
  // or higher the loop does nothing, so a higher number is accepted without an error.
  for (std::size_t step = version; step < kMigrations.size(); ++step) {
    std::string script = "BEGIN IMMEDIATE;";
    script.append(kMigrations[step]);
    script.append("PRAGMA user_version=").append(std::to_string(step + 1)).append("; COMMIT;");
    // The script stops at the failing statement and leaves its transaction open, so the ROLLBACK
    // has to be sent separately. Steps committed earlier remain, and the next run resumes at the
    // one that failed.
    if (auto applied = connection.execute_script(script); !applied) {
      (void)connection.execute_script("ROLLBACK;");
      return std::unexpected(Error("could not migrate the database schema", applied.error()));
    }
  }
  return {};
}

}  // namespace qx_remote_control_plane
