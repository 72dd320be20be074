/*
 * Reads session rows and lets a ticket open its session once. store_ticket files a row under the
 * SHA-256 of the ticket, and redeem_ticket hashes the presented text the same way to find it, so
 * the two must keep using the same hash and encoding. Database failures travel in the outer
 * Result, while "nothing found" is a success holding an empty optional.
 */
#include "control_plane/session_store.hpp"

#include "protocol/hashing.hpp"

namespace qx_remote_control_plane {

Result<std::optional<SessionRow>> find_session(SqlConnection& db, std::string_view session_id) {
  auto row = db.query_one(
      "SELECT id, controller_id, target_id, requested_permissions, state, requested_at, expires_at "
      "FROM sessions WHERE id = ?",
      {session_id});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<SessionRow>();
  const SqlRow& r = **row;
  // The indexes follow the column order of the SELECT above, so change both together.
  return SessionRow{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.integer(5), r.integer(6)};
}

Status store_ticket(SqlConnection& db, std::string_view ticket, std::string_view session_id,
                    std::string_view side) {
  const std::string hash = qx_remote_protocol::sha256_hex(ticket);
  auto stored = db.execute("INSERT INTO session_tickets (ticket_hash, session_id, side) VALUES (?, ?, ?)",
                           {hash, session_id, side});
  if (!stored) return std::unexpected(stored.error());
  return {};
}

Result<std::optional<RedeemedTicket>> redeem_ticket(SqlConnection& db, std::string_view ticket,
                                                    std::int64_t now) {
  const std::string hash = qx_remote_protocol::sha256_hex(ticket);
  // An error returned from this lambda rolls the UPDATE back, so a failed read below does not use
  // up the ticket.
  return db.transaction<std::optional<RedeemedTicket>>([&]() -> Result<std::optional<RedeemedTicket>> {
    // Spending first, conditionally: of two sockets with one ticket at once, one changes the row.
    auto spent = db.execute(
        "UPDATE session_tickets SET used = 1 WHERE ticket_hash = ? AND used = 0 AND session_id IN "
        "(SELECT id FROM sessions WHERE state = 'accepted' AND expires_at > ?)",
        {hash, now});
    if (!spent) return std::unexpected(spent.error());
    // The expiry test is strict: with expires_at 1000 a ticket works at now = 999 and changes no
    // row at 1000.
    if (*spent == 0) return std::optional<RedeemedTicket>();
    auto row = db.query_one(
        "SELECT t.session_id, t.side, s.expires_at FROM session_tickets t JOIN sessions s ON s.id = "
        "t.session_id WHERE t.ticket_hash = ?",
        {hash});
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<RedeemedTicket>();
    return std::optional<RedeemedTicket>(
        RedeemedTicket{(*row)->text(0), (*row)->text(1), (*row)->integer(2)});
  });
}

}  // namespace qx_remote_control_plane
