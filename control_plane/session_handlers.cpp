/*
 * Handles the life of a session, from a controller's request through the target's accept or reject
 * to its end, plus connectivity reports from either side. The sessions row holds the state: it
 * starts as pending and moves to accepted, rejected or ended, and an accepted session can still
 * move to ended. Handlers check the body or load the row first, then update with a condition on
 * the state where the state changes. Live sockets are told through the context's events only after
 * the store has taken the change.
 */
#include <algorithm>

#include "control_plane/handlers.hpp"
#include "control_plane/random_identifiers.hpp"
#include "control_plane/rfc3339.hpp"
#include "control_plane/session_events.hpp"
#include "control_plane/session_store.hpp"
#include "control_plane/turn_credential_issuer.hpp"
#include "control_plane/validation.hpp"

namespace qx_remote_control_plane {

namespace {

// The caller must be a party of the session; strangers learn nothing about it.
std::expected<SessionRow, ApiError> load_own_session(SqlConnection& db, const Call& call) {
  // Two layers: the outer result fails when the store does (an internal failure), while an empty
  // inner value means there is no such row.
  auto session = find_session(db, call.parameter);
  if (!session) return internal_failure(session.error());
  if (!*session || ((*session)->controller_id != call.device_id && (*session)->target_id != call.device_id)) {
    return std::unexpected(ApiError{404, "session not found"});
  }
  return std::move(**session);
}

// The answer of the target to a request still waiting for it.
std::optional<ApiError> check_answerable(const SessionRow& session, const Call& call) {
  // The role comes first, so a controller gets 403 whatever the state. The deadline itself is
  // already too late: with expires_at 1120, an answer at 1119 passes and one at 1120 gets 410.
  // pending_sessions draws the same line with its strict comparison.
  if (session.target_id != call.device_id) return ApiError{403, "only the target may answer this session"};
  if (session.state != "pending") return ApiError{409, "session is not pending"};
  if (session.expires_at <= call.now) return ApiError{410, "session request has expired"};
  return std::nullopt;
}

// Both messages are built inside the transaction but leave it only as values, so nothing is sent
// before the transaction has succeeded.
struct Acceptance {
  nlohmann::json answer;  // SessionAccepted for the target
  nlohmann::json event;   // session.accepted for the controller
};

}  // namespace

HandlerResult request_session(ServiceContext& context, SqlConnection& db, const Call& call) {
  if (!call.body.is_object()) return refuse(400, "request body is invalid");
  const auto target = call.body.find("target_device_id");
  // The type test must come before get_ref, which throws when the value is not a string.
  if (target == call.body.end() || !target->is_string() ||
      !is_device_id(target->get_ref<const std::string&>())) {
    return refuse(400, "target device id is invalid");
  }
  // A missing key and a malformed list both end up as an empty optional, so they share one 400.
  const auto requested = call.body.find("requested_permissions");
  const auto permissions = requested != call.body.end() ? read_permissions(*requested) : std::nullopt;
  if (!permissions) return refuse(400, "permissions are invalid");
  const std::string& target_id = target->get_ref<const std::string&>();

  // Looks in the caller's own address book: a device listed only by somebody else gives 404, a
  // listed one with the flag at 0 gives 403.
  auto entry =
      db.query_one("SELECT controllable FROM address_book_devices WHERE owner_id = ? AND device_id = ?",
                   {call.device_id, target_id});
  if (!entry) return internal_failure(entry.error());
  if (!*entry) return refuse(404, "device is not in the address book");
  if ((*entry)->integer(0) == 0) return refuse(403, "target device is not controllable");

  const std::string id = random_uuid();
  // While the session is pending, expires_at is the deadline for the answer: a request at 1000
  // with a window of 120 expires at 1120. No event goes out here; the target finds the row through
  // pending_sessions.
  auto stored = db.execute(
      "INSERT INTO sessions (id, controller_id, target_id, requested_permissions, state, requested_at, "
      "expires_at) "
      "VALUES (?, ?, ?, ?, 'pending', ?, ?)",
      {id, call.device_id, target_id, nlohmann::json(*permissions).dump(), call.now,
       call.now + context.consent_window_seconds});
  if (!stored) return internal_failure(stored.error());
  return nlohmann::json{
      {"session_id", id}, {"state", "pending"}, {"expires_in_seconds", context.consent_window_seconds}};
}

HandlerResult pending_sessions(ServiceContext&, SqlConnection& db, const Call& call) {
  // An unanswered request keeps the state pending after its deadline, so the state alone is not
  // enough and the time is compared too. rowid settles the order of requests made in the same
  // second.
  auto rows = db.query_all(
      "SELECT s.id, s.controller_id, d.display_name, s.requested_at, s.expires_at, s.requested_permissions "
      "FROM sessions s JOIN devices d ON d.public_id = s.controller_id "
      "WHERE s.target_id = ? AND s.state = 'pending' AND s.expires_at > ? ORDER BY s.requested_at, s.rowid",
      {call.device_id, call.now});
  if (!rows) return internal_failure(rows.error());
  nlohmann::json sessions = nlohmann::json::array();
  for (const SqlRow& row : *rows) {
    sessions.push_back({{"session_id", row.text(0)},
                        {"controller_device_id", row.text(1)},
                        {"controller_display_name", row.text(2)},
                        {"requested_at", format_rfc3339(row.integer(3))},
                        {"expires_at", format_rfc3339(row.integer(4))},
                        {"requested_permissions", nlohmann::json::parse(row.text(5), nullptr, false)}});
  }
  return nlohmann::json{{"sessions", std::move(sessions)}};
}

HandlerResult accept_session(ServiceContext& context, SqlConnection& db, const Call& call) {
  // A body that is not an object and a missing key both become end(), leaving a single test for
  // the next line.
  const auto granted_value = call.body.is_object() ? call.body.find("granted_permissions") : call.body.end();
  const auto granted = granted_value != call.body.end() ? read_permissions(*granted_value) : std::nullopt;
  if (!granted) return refuse(400, "granted permissions are invalid");

  using Answer = std::expected<Acceptance, ApiError>;
  // The outer Result carries store failures, the inner Answer carries refusals meant for the
  // caller. Every refusal below returns before a row has been changed.
  auto accepted = db.transaction<Answer>([&]() -> Result<Answer> {
    auto session = load_own_session(db, call);
    if (!session) return Answer(std::unexpect, session.error());
    if (auto refusal = check_answerable(*session, call)) return Answer(std::unexpect, *refusal);
    const auto requested = nlohmann::json::parse(session->requested_permissions, nullptr, false);
    // The grant may narrow the request but not widen it: with a and b requested, granting b
    // passes, while granting a and c fails on c.
    for (const auto& word : *granted) {
      if (std::find(requested.begin(), requested.end(), word) == requested.end()) {
        return Answer(std::unexpect, ApiError{400, "granted permissions are invalid"});
      }
    }
    // From here expires_at means the end of the session, no longer the deadline for consent. A
    // request made at 1000 that would lapse at 1120, accepted at 1050, now runs until 1050 plus
    // the session lifetime.
    const std::int64_t ends_at = call.now + kSessionLifetimeSeconds;
    // Conditional on the state: of two answers at once only one moves the session on.
    auto updated = db.execute(
        "UPDATE sessions SET state = 'accepted', granted_permissions = ?, answered_at = ?, expires_at = ? "
        "WHERE id = ? AND state = 'pending'",
        {nlohmann::json(*granted).dump(), call.now, ends_at, session->id});
    if (!updated) return qx_remote_protocol::fail("could not accept the session", updated.error());
    // No row changed means that the session left pending after it was read above.
    if (*updated == 0) return Answer(std::unexpect, ApiError{409, "session is not pending"});
    const std::string target_ticket = session_ticket(session->id);
    const std::string controller_ticket = session_ticket(session->id);
    for (const auto& [ticket, side] :
         {std::pair{&target_ticket, "target"}, {&controller_ticket, "controller"}}) {
      // The row is already marked accepted here, so a failure has to leave through the outer
      // Result and not as a refusal.
      if (auto stored = store_ticket(db, *ticket, session->id, side); !stored) {
        return std::unexpected(stored.error());
      }
    }
    Acceptance acceptance;
    acceptance.answer = {{"session_id", session->id},
                         {"state", "accepted"},
                         {"ticket", target_ticket},
                         {"turn", context.turn.issue(session->target_id, call.now)},
                         {"requested_permissions", requested},
                         {"granted_permissions", *granted},
                         {"expires_in_seconds", kSessionLifetimeSeconds}};
    // controller_device_id only carries the recipient out of the transaction; it is removed before
    // the event is sent.
    acceptance.event = {{"type", "session.accepted"},
                        {"session_id", session->id},
                        {"ticket", controller_ticket},
                        {"turn", context.turn.issue(session->controller_id, call.now)},
                        {"granted_permissions", *granted},
                        {"expires_in_seconds", kSessionLifetimeSeconds},
                        {"controller_device_id", session->controller_id}};
    return acceptance;
  });
  if (!accepted) return internal_failure(accepted.error());
  if (!*accepted) return std::unexpected((*accepted).error());
  Acceptance& acceptance = **accepted;
  // Copied into a string of its own, because the erase below destroys the value in the event.
  const std::string controller_id = acceptance.event["controller_device_id"].get<std::string>();
  acceptance.event.erase("controller_device_id");
  context.events.notify_device(controller_id, acceptance.event);
  // acceptance is a reference, so without the move the whole answer would be copied.
  return std::move(acceptance.answer);
}

HandlerResult reject_session(ServiceContext& context, SqlConnection& db, const Call& call) {
  using Answer = std::expected<SessionRow, ApiError>;
  auto rejected = db.transaction<Answer>([&]() -> Result<Answer> {
    auto session = load_own_session(db, call);
    if (!session) return Answer(std::unexpect, session.error());
    if (auto refusal = check_answerable(*session, call)) return Answer(std::unexpect, *refusal);
    auto updated = db.execute(
        "UPDATE sessions SET state = 'rejected', answered_at = ? WHERE id = ? AND state = 'pending'",
        {call.now, session->id});
    if (!updated) return std::unexpected(updated.error());
    if (*updated == 0) return Answer(std::unexpect, ApiError{409, "session is not pending"});
    // The row goes out because the notice needs its controller_id. Its state field still holds the
    // value read before the update, so the reply spells out the new one.
    return std::move(*session);
  });
  if (!rejected) return internal_failure(rejected.error());
  if (!*rejected) return std::unexpected((*rejected).error());
  context.events.notify_device((*rejected)->controller_id,
                               {{"type", "session.rejected"}, {"session_id", (*rejected)->id}});
  return nlohmann::json{{"session_id", (*rejected)->id}, {"state", "rejected"}};
}

HandlerResult end_session(ServiceContext& context, SqlConnection& db, const Call& call) {
  auto session = load_own_session(db, call);
  if (!session) return std::unexpected(session.error());
  // Ending is idempotent: a session already over stays as it is.
  if (session->state == "pending" || session->state == "accepted") {
    // Either party may end a session, even one not yet answered. The state is tested again in the
    // statement so that a rejection arriving after the read is not overwritten.
    auto updated = db.execute(
        "UPDATE sessions SET state = 'ended', ended_at = ? WHERE id = ? AND state IN ('pending', "
        "'accepted')",
        {call.now, session->id});
    if (!updated) return internal_failure(updated.error());
    session->state = "ended";
  }
  // Runs for sessions already over too, so repeating the call still closes relay sockets that
  // remain.
  context.events.end_session(session->id);
  return nlohmann::json{{"session_id", session->id}, {"state", session->state}};
}

HandlerResult report_connectivity(ServiceContext&, SqlConnection& db, const Call& call) {
  if (!is_connectivity_report(call.body)) return refuse(400, "connectivity report is invalid");
  auto session = load_own_session(db, call);
  if (!session) return std::unexpected(session.error());
  // Reports are still taken after the end, but not for a session that was never accepted, unless
  // it was ended while pending.
  if (session->state != "accepted" && session->state != "ended") return refuse(409, "session is not active");
  // load_own_session has shown the caller to be one of the two parties, so not being the
  // controller means being the target. Each side writes its own column, and a later report
  // replaces that side's earlier one.
  const bool controller = session->controller_id == call.device_id;
  auto stored = db.execute(controller ? "UPDATE sessions SET controller_connectivity = ? WHERE id = ?"
                                      : "UPDATE sessions SET target_connectivity = ? WHERE id = ?",
                           {call.body.dump(), session->id});
  if (!stored) return internal_failure(stored.error());
  return nlohmann::json{{"session_id", session->id}};
}

}  // namespace qx_remote_control_plane
