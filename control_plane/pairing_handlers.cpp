#include "control_plane/handlers.hpp"
#include "control_plane/random_identifiers.hpp"
#include "control_plane/validation.hpp"

namespace qx_remote_control_plane {

namespace {

constexpr std::int64_t kCodeLifetimeSeconds = 300;
constexpr int kCodeAttempts = 32;
// Guessing limits: a code space of 10^8 stays out of reach at these rates.
constexpr std::int64_t kShortWindowSeconds = 60;
constexpr std::int64_t kShortWindowFailures = 5;
constexpr std::int64_t kLongWindowSeconds = 3600;
constexpr std::int64_t kLongWindowFailures = 30;

// Adds `device_id` to `owner_id`'s book, or updates the controllable flag of an existing entry.
Status add_to_book(SqliteConnection& db, std::string_view owner_id, std::string_view device_id,
                   bool controllable, std::int64_t now) {
  auto added = db.execute(
      "INSERT INTO address_book_devices (owner_id, device_id, controllable, position, created_at) "
      "VALUES (?1, ?2, ?3, (SELECT COUNT(*) FROM address_book_devices WHERE owner_id = ?1), ?4) "
      "ON CONFLICT (owner_id, device_id) DO UPDATE SET controllable = MAX(controllable, "
      "excluded.controllable)",
      {owner_id, device_id, std::int64_t{controllable ? 1 : 0}, now});
  if (!added) return std::unexpected(added.error());
  return {};
}

Result<bool> too_many_failures(SqliteConnection& db, std::string_view device_id, std::int64_t now) {
  auto counts = db.query_one(
      "SELECT COALESCE(SUM(failed_at > ?2), 0), COUNT(*) FROM failed_claims WHERE device_id = ?1 AND "
      "failed_at > ?3",
      {device_id, now - kShortWindowSeconds, now - kLongWindowSeconds});
  if (!counts) return std::unexpected(counts.error());
  return (*counts)->integer(0) >= kShortWindowFailures || (*counts)->integer(1) >= kLongWindowFailures;
}

}  // namespace

HandlerResult create_pairing_code(ServiceContext&, SqliteConnection& db, const Call& call) {
  auto created = db.transaction<std::string>([&]() -> Result<std::string> {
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
      if (*inserted == 1) return code;
    }
    return qx_remote_protocol::fail("could not allocate a pairing code");
  });
  if (!created) return internal_failure(created.error());
  return nlohmann::json{{"code", *created}, {"expires_in_seconds", kCodeLifetimeSeconds}};
}

HandlerResult claim_pairing_code(ServiceContext&, SqliteConnection& db, const Call& call) {
  const auto code = call.body.is_object() ? call.body.find("code") : call.body.end();
  if (code == call.body.end() || !code->is_string() ||
      !is_pairing_code(code->get_ref<const std::string&>())) {
    return refuse(400, "pairing code is invalid");
  }
  const std::string& text = code->get_ref<const std::string&>();
  auto claimed = db.transaction<HandlerResult>([&]() -> Result<HandlerResult> {
    auto limited = too_many_failures(db, call.device_id, call.now);
    if (!limited) return std::unexpected(limited.error());
    if (*limited) return HandlerResult(refuse(429, "too many failed pairing attempts"));

    auto owner = db.query_one("SELECT owner_id FROM pairing_codes WHERE code = ? AND expires_at > ?",
                              {text, call.now});
    if (!owner) return std::unexpected(owner.error());
    if (!*owner) {
      auto noted = db.execute("INSERT INTO failed_claims (device_id, failed_at) VALUES (?, ?)",
                              {call.device_id, call.now});
      if (!noted) return std::unexpected(noted.error());
      return HandlerResult(refuse(404, "pairing code is unknown or expired"));
    }
    const std::string owner_id = (*owner)->text(0);
    if (owner_id == call.device_id) return HandlerResult(refuse(400, "cannot claim your own pairing code"));
    if (auto used = db.execute("DELETE FROM pairing_codes WHERE code = ?", {text}); !used) {
      return std::unexpected(used.error());
    }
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
