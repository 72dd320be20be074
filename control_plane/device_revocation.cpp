/*
 * Revokes a device in the store and carries the result to the live connections. revoke_device()
 * changes the rows, revocation_effects() reads back which sessions ended, and
 * announce_revocation() passes the device and those sessions to SessionEvents.
 * RevocationWatch::poll() runs the last two for revocations it finds in the store; its watermark
 * and device set remember what has been applied.
 */
#include "control_plane/device_revocation.hpp"

#include <nlohmann/json.hpp>

namespace qx_remote_control_plane {

Result<std::optional<Revocation>> revoke_device(SqlConnection& db, std::string_view device_id,
                                                std::int64_t now) {
  using Answer = std::optional<Revocation>;
  return db.transaction<Answer>([&]() -> Result<Answer> {
    auto device = db.query_one("SELECT revoked_at FROM devices WHERE public_id = ?", {device_id});
    if (!device) return std::unexpected(device.error());
    if (!*device) return Answer();
    const auto earlier = (*device)->optional_integer(0);
    // The first revocation time is kept: for a device revoked at 100 and again at 250, the result
    // still says 100, and sessions ended by the second run also get 100.
    const Revocation revocation{earlier.value_or(now), earlier.has_value()};
    // Tidied again on a second revocation: nothing changes unless the first was left unfinished.
    for (const auto& [sql, with_time] :
         {std::pair{"UPDATE devices SET revoked_at = ?2 WHERE public_id = ?1 AND revoked_at IS NULL", true},
          {"DELETE FROM address_book_devices WHERE device_id = ?1 OR owner_id = ?1", false},
          {"DELETE FROM pairing_codes WHERE owner_id = ?1", false},
          {"UPDATE sessions SET state = 'ended', ended_at = ?2 WHERE (controller_id = ?1 OR target_id = ?1) "
           "AND state IN ('pending', 'accepted')",
           true}}) {
      auto changed =
          with_time ? db.execute(sql, {device_id, revocation.revoked_at}) : db.execute(sql, {device_id});
      if (!changed) return std::unexpected(changed.error());
    }
    return Answer(revocation);
  });
}

Result<RevocationEffects> revocation_effects(SqlConnection& db, std::string_view device_id,
                                             std::int64_t revoked_at) {
  // Sessions that had ended before the revocation stay out: with revoked_at 100, an ended_at of 90
  // is skipped and 100 is taken.
  auto rows = db.query_all(
      "SELECT id, controller_id, target_id, answered_at FROM sessions WHERE (controller_id = ?1 OR "
      "target_id = ?1) AND state = 'ended' AND ended_at >= ?2",
      {device_id, revoked_at});
  if (!rows) return std::unexpected(rows.error());
  RevocationEffects effects;
  for (const SqlRow& row : *rows) {
    effects.ended_sessions.push_back(row.text(0));
    // Never answered: the controller is still waiting for the revoked target.
    if (!row.optional_integer(3) && row.text(2) == device_id) {
      effects.refused_requests.emplace_back(row.text(1), row.text(0));
    }
  }
  return effects;
}

void announce_revocation(SessionEvents& events, std::string_view device_id,
                         const RevocationEffects& effects) {
  events.close_device(device_id);
  for (const std::string& session : effects.ended_sessions) events.end_session(session);
  for (const auto& [controller, session] : effects.refused_requests) {
    events.notify_device(controller, {{"type", "session.rejected"}, {"session_id", session}});
  }
}

Status RevocationWatch::poll(SqlConnection& db, SessionEvents& events) {
  // The comparison is >= and not >, because another device may be revoked at the watermark's own
  // time after a poll. Ascending order lets the watermark move forward row by row.
  auto rows = db.query_all(
      "SELECT public_id, revoked_at FROM devices WHERE revoked_at >= ? ORDER BY revoked_at", {watermark_});
  if (!rows) return std::unexpected(rows.error());
  for (const SqlRow& row : *rows) {
    const std::string& device = row.text(0);
    const std::int64_t revoked_at = row.integer(1);
    if (revoked_at == watermark_ && at_watermark_.contains(device)) continue;
    auto effects = revocation_effects(db, device, revoked_at);
    // This device is not marked as applied yet, so the next poll tries it again.
    if (!effects) return std::unexpected(effects.error());
    announce_revocation(events, device, *effects);
    // With A applied at 100, B at 100 joins the set; C at 105 moves the watermark and empties the
    // set, as rows at 100 are no longer selected.
    if (revoked_at > watermark_) {
      watermark_ = revoked_at;
      at_watermark_.clear();
    }
    at_watermark_.insert(device);
  }
  return {};
}

}  // namespace qx_remote_control_plane
