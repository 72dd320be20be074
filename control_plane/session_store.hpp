#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control_plane/sql_connection.hpp"

namespace qx_remote_control_plane {

// How long an accepted session may run.
inline constexpr std::int64_t kSessionLifetimeSeconds = 8 * 3600;

struct SessionRow {
  std::string id;
  std::string controller_id;
  std::string target_id;
  std::string requested_permissions;  // JSON list
  std::string state;                  // pending, accepted, rejected, ended
  std::int64_t requested_at = 0;
  std::int64_t expires_at = 0;
};

Result<std::optional<SessionRow>> find_session(SqlConnection& db, std::string_view session_id);

// Stores the hash of a ticket (the ticket itself is never stored) for one side of a session.
Status store_ticket(SqlConnection& db, std::string_view ticket, std::string_view session_id,
                    std::string_view side);

struct RedeemedTicket {
  std::string session_id;
  std::string side;  // "controller" or "target"
  std::int64_t expires_at = 0;
};

// Spends a ticket: it opens the session socket once, and only while its session is accepted and not
// past its end. Nothing when the ticket is unknown, used, or its session is over.
Result<std::optional<RedeemedTicket>> redeem_ticket(SqlConnection& db, std::string_view ticket,
                                                    std::int64_t now);

}  // namespace qx_remote_control_plane
