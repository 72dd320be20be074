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
};

struct NewDevice {
  std::string public_key;
  std::string display_name;
  std::string platform;
  std::string legal_version;
};

Result<std::optional<DeviceRow>> find_device(SqlConnection& db, std::string_view public_id);

// Registers the key, or updates the name of the device that already holds it; returns its id.
Result<std::string> register_device(SqlConnection& db, const NewDevice& device, std::int64_t now);

Status record_seen(SqlConnection& db, std::string_view public_id, std::int64_t now);
Status record_legal_acceptance(SqlConnection& db, std::string_view public_id, std::string_view version);

// Marks a signer's nonce as used until `expires_at`; false when it was already used.
Result<bool> use_nonce(SqlConnection& db, std::string_view signer, std::string_view nonce,
                       std::int64_t expires_at);

}  // namespace qx_remote_control_plane
