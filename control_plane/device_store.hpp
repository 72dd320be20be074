#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control_plane/sql_connection.hpp"

namespace qx_remote_control_plane {

struct DeviceRow {
  std::string public_id;
  std::string public_key;
  std::string display_name;
  std::string platform;
  std::int64_t last_seen_at = 0;
  std::optional<std::int64_t> revoked_at;  // set by the operator; the device's signatures no longer count
};

struct NewDevice {
  std::string public_key;
  std::string display_name;
  std::string platform;
  std::string legal_version;
};

Result<std::optional<DeviceRow>> find_device(SqlConnection& db, std::string_view public_id);

struct RegisteredDevice {
  std::string public_id;
  bool revoked = false;  // the key belongs to a revoked device, which stays revoked
};

// Registers the key, or updates the name of the device that already holds it (unless that device is
// revoked); returns its id.
Result<RegisteredDevice> register_device(SqlConnection& db, const NewDevice& device, std::int64_t now);

// Notes a heartbeat, and the program version the device reports when it names one.
Status record_seen(SqlConnection& db, std::string_view public_id, std::int64_t now,
                   std::string_view client_version = {});
Status record_legal_acceptance(SqlConnection& db, std::string_view public_id, std::string_view version);
// Whether the device can apply remote input, as it last said.
Status record_remote_input(SqlConnection& db, std::string_view public_id, bool remote_input);

// Marks a signer's nonce as used until `expires_at`; false when it was already used.
Result<bool> use_nonce(SqlConnection& db, std::string_view signer, std::string_view nonce,
                       std::int64_t expires_at);

}  // namespace qx_remote_control_plane
