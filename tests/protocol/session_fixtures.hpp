/*
 * Supplies repeatable sessions, keys and payloads, so that separately built ciphers agree and a
 * different fill value gives a different session or key.
 */
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "protocol/secret_bytes.hpp"
#include "protocol/session_uuid.hpp"

namespace qx_remote_protocol::testing {

inline SessionUuid test_session(std::uint8_t fill = 0x11) {
  std::array<std::uint8_t, 16> bytes{};
  bytes.fill(fill);
  return SessionUuid(bytes);
}

inline SessionKey test_key(std::uint8_t fill = 0x42) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return SessionKey(bytes);
}

inline std::vector<std::uint8_t> test_payload(std::size_t size) {
  std::vector<std::uint8_t> payload(size);
  // The cast keeps the low byte: index 8 gives 255, and index 9 gives 286, stored as 30.
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return payload;
}

}  // namespace qx_remote_protocol::testing
