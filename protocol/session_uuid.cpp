/*
 * Converts session identifiers between 16 raw bytes and hyphenated hex text. Parsing ignores the
 * case of the digits and writing uses lowercase, so parsing and writing again normalises a text.
 */
#include "protocol/session_uuid.hpp"

namespace qx_remote_protocol {
namespace {

constexpr bool is_hyphen_position(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<SessionUuid> SessionUuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_hyphen_position(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hex_value(text[i]);
    if (value < 0) return std::nullopt;
    // The first digit of a pair is shifted up by the second: 'a' then '3' gives 0x0A, then 0xA3.
    // With 36 characters and four hyphens there are 32 digits, so the index ends at 15.
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | value);
    ++nibble;
  }
  return SessionUuid(bytes);
}

void SessionUuid::append_to(std::string& out) const {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Counted in bytes, not characters: two digits per byte plus the earlier hyphens put these at
    // text positions 8, 13, 18 and 23, where parse expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes_[i] >> 4]);
    out.push_back(kDigits[bytes_[i] & 0x0F]);
  }
}

std::string SessionUuid::to_string() const {
  std::string text;
  text.reserve(36);
  append_to(text);
  return text;
}

}  // namespace qx_remote_protocol
