#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qx_remote_control_plane {

// What `qx_remote_control_plane admin` was asked to do, against which store.
struct AdminOptions {
  enum class Action { Devices, Revoke, Sessions, Prune };
  std::string database;  // "sqlite:PATH" or a PostgreSQL connection URI
  Action action = Action::Devices;
  std::string device_id;              // revoke
  std::optional<std::int64_t> since;  // sessions: Unix seconds
  std::int64_t older_than_days = 0;   // prune
  bool json = false;                  // one JSON document instead of aligned text
};

// The exit statuses of the operator's commands, which scripts may rely on.
inline constexpr int kAdminSucceeded = 0;
inline constexpr int kAdminFailed = 1;  // the store could not be read or written
// Every usage error ends the program with this status, whichever check found it (the server's too).
inline constexpr int usage_error_status = 2;
inline constexpr int kAdminNotFound = 3;  // no device with that id

}  // namespace qx_remote_control_plane
