/*
 * Keeps the presence rows that all instances share and decides how long they count. Rows are
 * recorded and forgotten per socket, but refreshed per instance, and readers apply the same cutoff
 * as the purge.
 */
#include "control_plane/presence_store.hpp"

namespace qx_remote_control_plane {

namespace {
Status done(const Result<std::int64_t>& changed) {
  if (!changed) return std::unexpected(changed.error());
  return {};
}
}  // namespace

Status record_presence(SqlConnection& db, const PresenceSocket& socket, std::int64_t now) {
  return done(db.execute(
      "INSERT INTO presence_sockets (socket_id, device_id, instance_id, refreshed_at) VALUES (?, ?, ?, ?)",
      {socket.socket_id, socket.device_id, socket.instance_id, now}));
}

Status forget_presence(SqlConnection& db, std::string_view socket_id) {
  return done(db.execute("DELETE FROM presence_sockets WHERE socket_id = ?", {socket_id}));
}

Status refresh_presence(SqlConnection& db, std::string_view instance_id, std::int64_t now) {
  // Refreshing comes first, so an instance that is late does not purge its own rows below.
  if (auto refreshed = done(db.execute("UPDATE presence_sockets SET refreshed_at = ? WHERE instance_id = ?",
                                       {now, instance_id}));
      !refreshed) {
    return refreshed;
  }
  return done(db.execute("DELETE FROM presence_sockets WHERE refreshed_at <= ?", {presence_cutoff(now)}));
}

Status forget_instance_presence(SqlConnection& db, std::string_view instance_id) {
  return done(db.execute("DELETE FROM presence_sockets WHERE instance_id = ?", {instance_id}));
}

// The column name is pasted into the SQL, so it must come from code and not from a request. With
// now = 1000 the cutoff is 910: a row refreshed at 910 is stale here and in the purge, one at 911
// counts.
std::string presence_exists_sql(std::string_view device_column) {
  return "CASE WHEN EXISTS (SELECT 1 FROM presence_sockets p WHERE p.device_id = " +
         std::string(device_column) + " AND p.refreshed_at > ?) THEN 1 ELSE 0 END";
}

std::int64_t presence_cutoff(std::int64_t now) {
  return now - kPresenceStaleSeconds;
}

bool counts_as_online(std::int64_t last_seen_at, bool has_presence_socket, std::int64_t now) {
  constexpr std::int64_t kHeartbeatSeconds = 30;
  // The bound is inclusive: 30 seconds still counts, 31 does not.
  return has_presence_socket || now - last_seen_at <= kHeartbeatSeconds;
}

}  // namespace qx_remote_control_plane
