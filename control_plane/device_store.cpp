/*
 * Reads and writes the devices and used_nonces tables for the handlers. A store error comes back
 * as the error of the Result or Status, while an expected outcome such as an unknown device, a
 * revoked key or a used nonce is a normal value. Apart from register_device(), which needs a
 * transaction around its look-up and write, each function runs one statement.
 */
#include "control_plane/device_store.hpp"

#include "control_plane/random_identifiers.hpp"

namespace qx_remote_control_plane {

namespace {
constexpr int kIdAttempts = 16;
}  // namespace

Result<std::optional<DeviceRow>> find_device(SqlConnection& db, std::string_view public_id) {
  auto row = db.query_one(
      "SELECT public_id, public_key, display_name, platform, last_seen_at, revoked_at FROM devices WHERE "
      "public_id = ?",
      {public_id});
  if (!row) return std::unexpected(row.error());
  // No such device is an empty value, not an error. A revoked device is still returned, so callers
  // must look at revoked_at.
  if (!*row) return std::optional<DeviceRow>();
  const SqlRow& r = **row;
  return DeviceRow{r.text(0), r.text(1), r.text(2), r.text(3), r.integer(4), r.optional_integer(5)};
}

Result<RegisteredDevice> register_device(SqlConnection& db, const NewDevice& device, std::int64_t now) {
  return db.transaction<RegisteredDevice>([&]() -> Result<RegisteredDevice> {
    // Two registrations of one key at once (on two instances) must not both insert it.
    if (auto turn = db.serialize_on("register:" + device.public_key); !turn)
      return std::unexpected(turn.error());
    auto existing =
        db.query_one("SELECT public_id, revoked_at FROM devices WHERE public_key = ?", {device.public_key});
    if (!existing) return std::unexpected(existing.error());
    if (*existing) {
      std::string id = (*existing)->text(0);
      // Returns before the update, so a revoked device's stored name, platform and legal version
      // stay as they were.
      if ((*existing)->optional_integer(1)) return RegisteredDevice{std::move(id), true};
      auto updated = db.execute(
          "UPDATE devices SET display_name = ?, platform = ?, legal_version = ? WHERE public_id = ?",
          {device.display_name, device.platform, device.legal_version, id});
      if (!updated) return std::unexpected(updated.error());
      return RegisteredDevice{std::move(id)};
    }
    // A taken id inserts no row instead of raising an error, which keeps the transaction usable,
    // and the loop draws another. After 16 clashes in a row it gives up.
    for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
      std::string id = generate_device_id();
      auto inserted = db.execute(
          "INSERT INTO devices (public_id, public_key, display_name, platform, legal_version, created_at, "
          "last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (public_id) DO NOTHING",
          {id, device.public_key, device.display_name, device.platform, device.legal_version, now, now});
      if (!inserted) return std::unexpected(inserted.error());
      if (*inserted == 1) return RegisteredDevice{std::move(id)};
    }
    return qx_remote_protocol::fail("could not allocate a device id");
  });
}

Status record_seen(SqlConnection& db, std::string_view public_id, std::int64_t now,
                   std::string_view client_version) {
  // An unknown id matches no row, and that still counts as success, here and in the two functions
  // below.
  auto updated =
      client_version.empty()
          ? db.execute("UPDATE devices SET last_seen_at = ? WHERE public_id = ?", {now, public_id})
          : db.execute("UPDATE devices SET last_seen_at = ?, client_version = ? WHERE public_id = ?",
                       {now, client_version, public_id});
  if (!updated) return std::unexpected(updated.error());
  return {};
}

Status record_legal_acceptance(SqlConnection& db, std::string_view public_id, std::string_view version) {
  auto updated = db.execute("UPDATE devices SET legal_version = ? WHERE public_id = ?", {version, public_id});
  if (!updated) return std::unexpected(updated.error());
  return {};
}

Status record_remote_input(SqlConnection& db, std::string_view public_id, bool remote_input) {
  // Stored as the integer 1 or 0, overwriting the last report.
  auto updated = db.execute("UPDATE devices SET remote_input = ? WHERE public_id = ?",
                            {std::int64_t{remote_input ? 1 : 0}, public_id});
  if (!updated) return std::unexpected(updated.error());
  return {};
}

Result<bool> use_nonce(SqlConnection& db, std::string_view signer, std::string_view nonce,
                       std::int64_t expires_at) {
  // The insert is both the check and the mark, so there is no gap between them for a second
  // request with the same nonce. expires_at is stored but not compared here: a nonce counts as
  // used while its row exists.
  auto inserted = db.execute(
      "INSERT INTO used_nonces (signer, nonce, expires_at) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
      {signer, nonce, expires_at});
  if (!inserted) return std::unexpected(inserted.error());
  return *inserted == 1;
}

}  // namespace qx_remote_control_plane
