/*
 * Builds the random names, codes and secrets the server hands out. Each function turns fresh bytes
 * from fill_random into text and keeps no state between calls, so none of them notices a repeat.
 * The two ticket functions also wipe their working copies, since what they return is a credential.
 */
#include "control_plane/random_identifiers.hpp"

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "protocol/base64.hpp"
#include "protocol/hashing.hpp"

namespace qx_remote_control_plane {

using qx_remote_protocol::fill_random;

std::string generate_device_id() {
  static constexpr std::string_view kLetters = "ABCDEFGHJKMNPQRSTUVWXYZ";
  std::array<std::uint8_t, 10> random{};
  fill_random(random);
  // The slight modulo bias does not matter for a public name; uniqueness is checked on insert.
  const auto letter = [&](std::size_t i) { return kLetters[random[i] % kLetters.size()]; };
  // Each position uses its own byte: random[3] = 137 gives 137 % 10 = 7, so '7'.
  const auto digit = [&](std::size_t i) { return static_cast<char>('0' + random[i] % 10); };
  return std::string{letter(0), letter(1), letter(2), '-',      digit(3), digit(4),
                     digit(5),  '-',       digit(6),  digit(7), digit(8), letter(9)};
}

std::string random_uuid() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes);
  // The version goes in the high half of byte 6 and the variant in the top two bits of byte 8:
  // 0xAB becomes 0x4B, 0xFF becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = qx_remote_protocol::hex_encode(bytes);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

std::string random_pairing_code() {
  constexpr std::uint64_t kCodes = 100000000;
  std::array<std::uint8_t, 8> random{};
  std::uint64_t value = 0;
  // Rejection sampling keeps every code equally likely.
  do {
    fill_random(random);
    value = 0;
    for (const std::uint8_t byte : random) value = (value << 8) | byte;
  } while (value >= UINT64_MAX - UINT64_MAX % kCodes);
  const std::string digits = std::to_string(value % kCodes);
  // A remainder of 42 has two digits and gets six zeros: 00000042.
  return std::string(8 - digits.size(), '0') + digits;
}

std::string random_ticket() {
  std::array<std::uint8_t, 32> bytes{};
  fill_random(bytes);
  std::string ticket = qx_remote_protocol::base64url_encode(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return ticket;
}

std::string session_ticket(std::string_view session_id) {
  std::string secret = random_ticket();
  std::string ticket = std::string(session_id) + "." + secret;
  // The ticket holds its own copy by now. OPENSSL_cleanse is not optimised away as a plain memset
  // may be.
  OPENSSL_cleanse(secret.data(), secret.size());
  return ticket;
}

}  // namespace qx_remote_control_plane
