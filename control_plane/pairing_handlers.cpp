/*
 * Lets two devices enter each other's address book by means of a short-lived code.
 * create_pairing_code stores a fresh code for the calling device; claim_pairing_code, called by
 * another device, consumes it and writes both book entries. Failed claims are recorded per device
 * and weighed before its next attempt. Each handler works in one transaction, where database
 * errors become an internal failure while a refused claim travels as an ordinary value.
 */
#include "control_plane/handlers.hpp"
#include "control_plane/random_identifiers.hpp"
#include "control_plane/validation.hpp"

namespace qx_remote_control_plane {

namespace {

constexpr std::int64_t kCodeLifetimeSeconds = 300;
// Bounds the redraws when codes collide, so that the transaction cannot loop for ever.
constexpr int kCodeAttempts = 32;
// Guessing limits: a code space of 10^8 stays out of reach at these rates.
constexpr std::int64_t kShortWindowSeconds = 60;
// The hourly limit catches a device that stays just under the short one: at 4 failures a minute it
// never reaches 5, but it reaches 30 within eight minutes.
constexpr std::int64_t kShortWindowFailures = 5;
constexpr std::int64_t kLongWindowSeconds = 3600;
constexpr std::int64_t kLongWindowFailures = 30;

// Adds `device_id` to `owner_id`'s book, or updates the controllable flag of an existing entry.
Status add_to_book(SqlConnection& db, std::string_view owner_id, std::string_view device_id,
                   bool controllable, std::int64_t now) {
  // The subquery counts the owner's entries, so with three of them the new one gets position 3. On
  // conflict the flags are OR-ed: an entry that is already controllable stays so when 0 arrives,
  // and its position and creation time are kept.
  auto added = db.execute(
      "INSERT INTO address_book_devices (owner_id, device_id, controllable, position, created_at) "
      "VALUES (?1, ?2, ?3, (SELECT COUNT(*) FROM address_book_devices WHERE owner_id = ?1), ?4) "
      "ON CONFLICT (owner_id, device_id) DO UPDATE SET controllable = address_book_devices.controllable | "
      "excluded.controllable",
      {owner_id, device_id, std::int64_t{controllable ? 1 : 0}, now});
  if (!added) return std::unexpected(added.error());
  return {};
}

// One pass serves both windows: WHERE keeps the last hour and SUM counts the part from the last
// minute. The bounds are strict, so a failure exactly 60 seconds old has left the short window.
// COALESCE covers a device without failures, where SUM is NULL. An aggregate without GROUP BY
// yields one row, so the row is read without testing for its absence.
Result<bool> too_many_failures(SqlConnection& db, std::string_view device_id, std::int64_t now) {
  auto counts = db.query_one(
      "SELECT COALESCE(SUM(CASE WHEN failed_at > ?2 THEN 1 ELSE 0 END), 0), COUNT(*) FROM failed_claims "
      "WHERE device_id = ?1 AND failed_at > ?3",
      {device_id, now - kShortWindowSeconds, now - kLongWindowSeconds});
  if (!counts) return std::unexpected(counts.error());
  return (*counts)->integer(0) >= kShortWindowFailures || (*counts)->integer(1) >= kLongWindowFailures;
}

}  // namespace

HandlerResult create_pairing_code(ServiceContext&, SqlConnection& db, const Call& call) {
  auto created = db.transaction<std::string>([&]() -> Result<std::string> {
    // One code per device: two requests at once on two instances must not both insert one.
    if (auto turn = db.serialize_on("pairing-code:" + std::string(call.device_id)); !turn) {
      return std::unexpected(turn.error());
    }
    // Drops the caller's previous code, so that the new one replaces it, and everybody's expired
    // codes, which would otherwise still block their values.
    if (auto purged = db.execute("DELETE FROM pairing_codes WHERE owner_id = ? OR expires_at <= ?",
                                 {call.device_id, call.now});
        !purged) {
      return std::unexpected(purged.error());
    }
    for (int attempt = 0; attempt < kCodeAttempts; ++attempt) {
      std::string code = random_pairing_code();
      auto inserted = db.execute(
          "INSERT INTO pairing_codes (code, owner_id, expires_at) VALUES (?, ?, ?) ON CONFLICT (code) DO "
          "NOTHING",
          {code, call.device_id, call.now + kCodeLifetimeSeconds});
      if (!inserted) return std::unexpected(inserted.error());
      // Zero changed rows means the code is already in the table and the insert was skipped, so
      // another one is drawn.
      if (*inserted == 1) return code;
    }
    return qx_remote_protocol::fail("could not allocate a pairing code");
  });
  if (!created) return internal_failure(created.error());
  return nlohmann::json{{"code", *created}, {"expires_in_seconds", kCodeLifetimeSeconds}};
}

HandlerResult claim_pairing_code(ServiceContext&, SqlConnection& db, const Call& call) {
  // A body that is not an object ends up as end() and gets the same 400 as a missing code. The
  // string test has to precede get_ref, which throws on another type.
  const auto code = call.body.is_object() ? call.body.find("code") : call.body.end();
  if (code == call.body.end() || !code->is_string() ||
      !is_pairing_code(code->get_ref<const std::string&>())) {
    return refuse(400, "pairing code is invalid");
  }
  const std::string& text = code->get_ref<const std::string&>();
  auto claimed = db.transaction<HandlerResult>([&]() -> Result<HandlerResult> {
    // The claims of one device take turns, on every instance, so that its failures are counted
    // before its next attempt is judged.
    if (auto turn = db.serialize_on("pairing-claim:" + std::string(call.device_id)); !turn) {
      return std::unexpected(turn.error());
    }
    auto limited = too_many_failures(db, call.device_id, call.now);
    if (!limited) return std::unexpected(limited.error());
    if (*limited) return HandlerResult(refuse(429, "too many failed pairing attempts"));

    // Taking the code and reading its owner is one statement: of two claims at once, one gets it.
    auto taken = db.query_one(
        "DELETE FROM pairing_codes WHERE code = ? AND expires_at > ? AND owner_id <> ? RETURNING owner_id",
        {text, call.now, call.device_id});
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) {
      // Nothing was taken, so see whether the code is the caller's own. That case gets its own
      // answer and is not recorded as a failed claim.
      auto own =
          db.query_one("SELECT 1 FROM pairing_codes WHERE code = ? AND expires_at > ? AND owner_id = ?",
                       {text, call.now, call.device_id});
      if (!own) return std::unexpected(own.error());
      if (*own) return HandlerResult(refuse(400, "cannot claim your own pairing code"));
      auto noted = db.execute("INSERT INTO failed_claims (device_id, failed_at) VALUES (?, ?)",
                              {call.device_id, call.now});
      if (!noted) return std::unexpected(noted.error());
      // Returned as a value and not as an error, so the body ends successfully with the failure
      // row it has just written.
      return HandlerResult(refuse(404, "pairing code is unknown or expired"));
    }
    const std::string owner_id = (*taken)->text(0);
    // The entries are not symmetric: if A created the code and B claims it, B's book lists A as
    // controllable, while A's book lists B as not controllable.
    if (auto added = add_to_book(db, call.device_id, owner_id, true, call.now); !added) {
      return std::unexpected(added.error());
    }
    if (auto added = add_to_book(db, owner_id, call.device_id, false, call.now); !added) {
      return std::unexpected(added.error());
    }
    return HandlerResult(nlohmann::json{{"target_device_id", owner_id}});
  });
  if (!claimed) return internal_failure(claimed.error());
  return *claimed;
}

}  // namespace qx_remote_control_plane
