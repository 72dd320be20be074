#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/device_key.hpp"

namespace qx_remote_client_core::store {

// The version of the legal terms this build asks the local user to accept.
inline constexpr std::string_view current_legal_version = "2026-08-25-input-pilot";

// The persisted identity. Every copy overwrites its seed and texts before its memory goes back,
// including the moved-from side of a move and the old value of an assignment.
struct DeviceRecord {
  std::array<std::uint8_t, 32> secret{};              // Ed25519 seed of the device key
  std::optional<std::string> device_id;               // assigned by the control plane at registration
  std::optional<std::string> accepted_legal_version;  // absent until the user accepts the terms

  DeviceRecord() = default;
  DeviceRecord(const DeviceRecord& other) = default;
  DeviceRecord(DeviceRecord&& other) noexcept;
  DeviceRecord& operator=(const DeviceRecord& other);
  DeviceRecord& operator=(DeviceRecord&& other) noexcept;
  ~DeviceRecord();

  qx_remote_protocol::DeviceKey key() const;
  // Records acceptance of the current terms; the caller saves.
  void accept_current_legal();
};

}  // namespace qx_remote_client_core::store
