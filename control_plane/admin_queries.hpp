#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "control_plane/sql_connection.hpp"

namespace qx_remote_control_plane {

// The operator's views of the store, as the JSON that `admin --json` prints; the aligned text is
// drawn from the same records. Times are RFC 3339 text.

// Every device, in the order of registration (then by name): {"devices": [{"device_id", "display_name",
// "platform", "client_version", "legal_version", "last_seen_at", "online", "revoked_at", "paired_with":
// [{"device_id", "controllable"}]}]}; the versions and revoked_at may be null.
Result<nlohmann::json> list_devices(SqlConnection& db, std::int64_t now);

// The sessions requested at or after `since`, newest first: {"sessions": [{"session_id",
// "requested_at", "controller": {"device_id", "display_name"}, "target": {...},
// "requested_permissions", "granted_permissions", "outcome", "accepted", "answered_at", "ended_at",
// "duration_seconds", "route", "controller_connectivity", "target_connectivity"}]}. The outcome is
// one of "waiting", "expired", "rejected", "running", "ended" and "cancelled" (ended before an
// answer); the route is the one the devices reported ("webrtc direct", ...) or null.
Result<nlohmann::json> list_sessions(SqlConnection& db, std::int64_t since, std::int64_t now);

struct Pruned {
  std::int64_t sessions = 0;
  std::int64_t pairing_codes = 0;
};

// Deletes the sessions that are over (rejected, ended or past their end) and were requested
// `older_than_seconds` or more ago, with their tickets, and every expired pairing code.
Result<Pruned> prune_store(SqlConnection& db, std::int64_t older_than_seconds, std::int64_t now);

}  // namespace qx_remote_control_plane
