/*
 * Copies bytes into a string and puts U+FFFD where they are not well-formed UTF-8. Valid input is
 * returned unchanged at once. Otherwise the loop takes ASCII directly and uses lead_byte to learn
 * how long a sequence should be and which second byte it allows.
 */
#include "client_core/api/lossy_utf8.hpp"

#include "protocol/json_text.hpp"

namespace qx_remote_client_core::api {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct LeadByte {
  std::size_t length = 0;  // 0: cannot start a sequence
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
};

// RFC 3629 ranges; the narrowed second-byte ranges exclude overlong forms, surrogates and code
// points above U+10FFFF.
LeadByte lead_byte(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  if (qx_remote_protocol::is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 16);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (c < 0x80) {
      text.push_back(bytes[at++]);
      continue;
    }
    const LeadByte lead = lead_byte(c);
    std::size_t end = at + 1;
    unsigned char low = lead.second_low;
    unsigned char high = lead.second_high;
    while (end < at + lead.length && end < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[end]);
      if (next < low || next > high) break;
      // The narrowed range applies to the second byte only; later bytes may be anything from 0x80
      // to 0xBF.
      low = 0x80;
      high = 0xBF;
      ++end;
    }
    if (lead.length != 0 && end == at + lead.length) {
      text.append(bytes.substr(at, lead.length));
    } else {
      // E2 82 41 stops at 41, so E2 82 becomes one replacement and "A" is read next. C0 AF gives
      // two, as neither byte can start a sequence.
      text.append(replacement_character);
    }
    at = end;
  }
  return text;
}

}  // namespace qx_remote_client_core::api
