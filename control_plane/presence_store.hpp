#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "control_plane/sql_connection.hpp"

namespace qx_remote_control_plane {

// Presence is a fact of the whole cluster, not of one instance: each authenticated presence socket
// has a row naming the instance that holds it, so every instance can tell that a device is online.
// The holding instance refreshes its rows while it runs and removes them when a socket closes; an
// instance that dies cannot, so a row not refreshed for kPresenceStaleSeconds no longer counts and
// the devices of a dead instance do not look online for ever.
inline constexpr std::int64_t kPresenceRefreshSeconds = 20;
inline constexpr std::int64_t kPresenceStaleSeconds = 90;

struct PresenceSocket {
  std::string socket_id;  // random, one per socket
  std::string device_id;
  std::string instance_id;
};

Status record_presence(SqlConnection& db, const PresenceSocket& socket, std::int64_t now);
Status forget_presence(SqlConnection& db, std::string_view socket_id);

// Marks the rows of `instance_id` fresh and drops every row gone stale.
Status refresh_presence(SqlConnection& db, std::string_view instance_id, std::int64_t now);

// Drops every row of `instance_id`, when it stops.
Status forget_instance_presence(SqlConnection& db, std::string_view instance_id);

// An SQL expression, 1 or 0, true when the device whose id is `device_column` holds a presence socket
// on any instance; it takes one parameter, the result of presence_cutoff.
std::string presence_exists_sql(std::string_view device_column);
std::int64_t presence_cutoff(std::int64_t now);

// Online: a presence socket open on some instance, or a heartbeat within the last 30 seconds.
bool counts_as_online(std::int64_t last_seen_at, bool has_presence_socket, std::int64_t now);

}  // namespace qx_remote_control_plane
