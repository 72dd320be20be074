/*
 * Reads the operator's views of devices and sessions from the store and deletes what is over. The
 * list functions run their SQL, then build one JSON object per row, addressing columns by their
 * position in the SELECT. Much of the answer is derived at reading time from stored times and the
 * caller's `now`: whether a device is online, how a session turned out and how long it lasted.
 * Errors of the store are passed up unchanged, without a partial list.
 */
#include "control_plane/admin_queries.hpp"

#include <map>

#include "control_plane/api_types.hpp"
#include "control_plane/presence_store.hpp"
#include "control_plane/rfc3339.hpp"

namespace qx_remote_control_plane {

namespace {

nlohmann::json optional_time(const std::optional<std::int64_t>& seconds) {
  return seconds ? nlohmann::json(format_rfc3339(*seconds)) : nlohmann::json(nullptr);
}

// Parses without exceptions, so one unreadable value becomes null in its record instead of failing
// the whole list.
nlohmann::json stored_json(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed;
}

// A row can keep the state "pending" or "accepted" after its time has run out, so the expiry
// decides here. With expires_at 100, a pending session is "waiting" at 99 and "expired" at 100; an
// accepted one goes from "running" to "ended" at the same point. States not named here, such as
// "rejected", pass through.
std::string outcome(const std::string& state, bool answered, std::int64_t expires_at, std::int64_t now) {
  if (state == "pending") return expires_at <= now ? "expired" : "waiting";
  if (state == "accepted") return expires_at <= now ? "ended" : "running";
  if (state == "ended" && !answered) return "cancelled";
  return state;
}

// "webrtc direct", from the target's report or else the controller's.
nlohmann::json route(const nlohmann::json& target, const nlohmann::json& controller) {
  // A report is used whole, never mixed with the other side's; a field missing from it shows as
  // "?", as in "webrtc ?".
  const nlohmann::json& report = target.is_object() ? target : controller;
  if (!report.is_object()) return nullptr;
  return report.value("transport", "?") + " " + report.value("route", "?");
}

}  // namespace

Result<nlohmann::json> list_devices(SqlConnection& db, std::int64_t now) {
  // All address books are read in one query and grouped by owner, which spares a query per device.
  // Since rows are appended as they come, the ORDER BY also fixes the order within each
  // "paired_with".
  auto pairings = db.query_all(
      "SELECT owner_id, device_id, controllable FROM address_book_devices "
      "ORDER BY owner_id, position, created_at");
  if (!pairings) return std::unexpected(pairings.error());
  std::map<std::string, nlohmann::json, std::less<>> books;
  for (const SqlRow& row : *pairings) {
    auto& book = books[row.text(0)];
    if (book.is_null()) book = nlohmann::json::array();
    book.push_back({{"device_id", row.text(1)}, {"controllable", row.integer(2) != 0}});
  }
  // The cutoff fills the placeholder inside presence_exists_sql; its result is column 7 below. A
  // new column placed before it shifts the numbers used in the loop.
  auto devices = db.query_all(
      "SELECT d.public_id, d.display_name, d.platform, d.client_version, d.legal_version, d.last_seen_at, "
      "d.revoked_at, " +
          presence_exists_sql("d.public_id") +
          " FROM devices d ORDER BY d.created_at, d.display_name, d.public_id",
      {presence_cutoff(now)});
  if (!devices) return std::unexpected(devices.error());
  nlohmann::json list = nlohmann::json::array();
  for (const SqlRow& row : *devices) {
    const auto revoked_at = row.optional_integer(6);
    const auto book = books.find(row.text(0));
    list.push_back({{"device_id", row.text(0)},
                    {"display_name", row.text(1)},
                    {"platform", row.text(2)},
                    {"client_version", text_or_null(row.optional_text(3))},
                    {"legal_version", row.text(4)},
                    {"last_seen_at", format_rfc3339(row.integer(5))},
                    {"online", !revoked_at && counts_as_online(row.integer(5), row.integer(7) != 0, now)},
                    {"revoked_at", optional_time(revoked_at)},
                    {"paired_with", book != books.end() ? book->second : nlohmann::json::array()}});
  }
  return nlohmann::json{{"devices", std::move(list)}};
}

Result<nlohmann::json> list_sessions(SqlConnection& db, std::int64_t since, std::int64_t now) {
  // The inner joins supply both display names, so a session is listed only while both of its
  // devices have a row.
  auto rows = db.query_all(
      "SELECT s.id, s.requested_at, s.controller_id, c.display_name, s.target_id, t.display_name, "
      "s.requested_permissions, s.granted_permissions, s.state, s.expires_at, s.answered_at, s.ended_at, "
      "s.controller_connectivity, s.target_connectivity FROM sessions s "
      "JOIN devices c ON c.public_id = s.controller_id JOIN devices t ON t.public_id = s.target_id "
      "WHERE s.requested_at >= ? ORDER BY s.requested_at DESC, s.rowid DESC",
      {since});
  if (!rows) return std::unexpected(rows.error());
  nlohmann::json list = nlohmann::json::array();
  for (const SqlRow& row : *rows) {
    const auto answered_at = row.optional_integer(10);
    const auto ended_at = row.optional_integer(11);
    const std::string state = row.text(8);
    // A rejection may carry an answer time too, so the time alone does not prove consent.
    const bool accepted = answered_at && state != "rejected";
    nlohmann::json duration = nullptr;
    // A session without an end time is counted up to now, but not past its expiry. Answered at
    // 1000 and expiring at 4600, it has lasted 1000 seconds at 2000 and stays at 3600 from 4600
    // on. The outer max keeps a negative difference out of the answer.
    if (accepted)
      duration = std::max<std::int64_t>(0, ended_at.value_or(std::min(now, row.integer(9))) - *answered_at);
    const nlohmann::json controller_report = stored_json(row.optional_text(12));
    const nlohmann::json target_report = stored_json(row.optional_text(13));
    list.push_back({{"session_id", row.text(0)},
                    {"requested_at", format_rfc3339(row.integer(1))},
                    {"controller", {{"device_id", row.text(2)}, {"display_name", row.text(3)}}},
                    {"target", {{"device_id", row.text(4)}, {"display_name", row.text(5)}}},
                    {"requested_permissions", stored_json(row.optional_text(6))},
                    {"granted_permissions", stored_json(row.optional_text(7))},
                    {"outcome", outcome(state, answered_at.has_value(), row.integer(9), now)},
                    {"accepted", accepted},
                    {"answered_at", optional_time(answered_at)},
                    {"ended_at", optional_time(ended_at)},
                    {"duration_seconds", duration},
                    {"route", route(target_report, controller_report)},
                    {"controller_connectivity", controller_report},
                    {"target_connectivity", target_report}});
  }
  return nlohmann::json{{"sessions", std::move(list)}};
}

Result<Pruned> prune_store(SqlConnection& db, std::int64_t older_than_seconds, std::int64_t now) {
  return db.transaction<Pruned>([&]() -> Result<Pruned> {
    // Both deletions share this condition and the same parameters, so they pick the same sessions.
    // The numbered placeholders tie ?1 to `now` and ?2 to the cutoff. A pending or accepted
    // session qualifies only once it has expired.
    constexpr const char* kOver =
        "(state IN ('rejected', 'ended') OR expires_at <= ?1) AND requested_at <= ?2";
    // With 604800 seconds (7 days) and now at 1000000, sessions requested at 395200 or earlier
    // qualify; with 0, age spares none that are over.
    const std::int64_t cutoff = now - older_than_seconds;
    // Tickets go first, because the subquery finds them through the sessions that the next
    // statement deletes.
    auto tickets = db.execute(std::string("DELETE FROM session_tickets WHERE session_id IN (SELECT id FROM "
                                          "sessions WHERE ") +
                                  kOver + ")",
                              {now, cutoff});
    if (!tickets) return std::unexpected(tickets.error());
    auto sessions = db.execute(std::string("DELETE FROM sessions WHERE ") + kOver, {now, cutoff});
    if (!sessions) return std::unexpected(sessions.error());
    // The age limit does not apply to codes: expiry alone is enough.
    auto codes = db.execute("DELETE FROM pairing_codes WHERE expires_at <= ?", {now});
    if (!codes) return std::unexpected(codes.error());
    return Pruned{*sessions, *codes};
  });
}

}  // namespace qx_remote_control_plane
