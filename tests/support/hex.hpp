/*
 * Turns hex text into bytes, and bytes into a string with their values unchanged.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx_remote_protocol::testing {

// Published test vectors are written in hex.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  // An odd last digit is left out: "0aff1" gives the two bytes 0x0a and 0xff.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

}  // namespace qx_remote_protocol::testing
