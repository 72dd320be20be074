/*
 * Checks a text in one forward pass, running through ASCII eight bytes at a time and judging other
 * characters by their lead byte. Empty text is valid.
 */
#include "client_core/transport/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace qx_remote_client_core::transport {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Session messages are almost all ASCII (base64url and JSON punctuation): skip it by words.
    while (i + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, sizeof word);
      // A set top bit in one of the eight bytes means non-ASCII; the ASCII bytes before it are
      // then stepped over singly.
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i == text.size()) break;
    const auto lead = static_cast<std::uint8_t>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // The second byte's range shrinks for some leads: E0 80 80 would be overlong, ED A0 80 the
      // surrogate U+D800, and F4 90 80 80 the value U+110000.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Text that ends inside a character is invalid, and this check keeps the reads below in
    // bounds.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<std::uint8_t>(text[i + k]);
      const std::uint8_t min = k == 1 ? low : 0x80;
      const std::uint8_t max = k == 1 ? high : 0xBF;
      if (byte < min || byte > max) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace qx_remote_client_core::transport
