#include "control_plane/validation.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "protocol/base64.hpp"

namespace qx_remote_control_plane {

namespace {

bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_lower_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f');
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Decodes one UTF-8 sequence at `text[index]`; nothing for malformed, overlong or surrogate input.
std::optional<std::uint32_t> next_code_point(std::string_view text, std::size_t& index) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(index);
  std::size_t length = 0;
  std::uint32_t value = 0;
  if (lead < 0x80) {
    ++index;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (index + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(index + i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(index + i) & 0x3F);
  }
  static constexpr std::array<std::uint32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  index += length;
  return value;
}

bool is_control(std::uint32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) || code_point == 0x2028 ||
         code_point == 0x2029;
}

}  // namespace

bool is_device_id(std::string_view text) {
  if (text.size() != 12) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool ok = (i < 3 || i == 11) ? is_upper(c) : (i == 3 || i == 7) ? c == '-' : is_digit(c);
    if (!ok) return false;
  }
  return true;
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  return true;
}

bool is_pairing_code(std::string_view text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), is_digit);
}

bool is_nonce(std::string_view text) {
  if (text.size() > kNonceMaxCharacters) return false;
  const auto bytes = qx_remote_protocol::base64url_decode(text);
  return bytes && bytes->size() >= kNonceMinBytes;
}

std::optional<std::string> clean_name(std::string_view text, std::size_t max_characters) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::size_t characters = 0;
  for (std::size_t index = 0; index < text.size();) {
    const auto code_point = next_code_point(text, index);
    if (!code_point || is_control(*code_point)) return std::nullopt;
    ++characters;
  }
  if (characters == 0 || characters > max_characters) return std::nullopt;
  return std::string(text);
}

std::optional<std::vector<std::string>> read_permissions(const nlohmann::json& value) {
  if (!value.is_array() || value.empty() || value.size() > 2) return std::nullopt;
  std::vector<std::string> words;
  for (const auto& word : value) {
    if (!word.is_string()) return std::nullopt;
    const auto& text = word.get_ref<const std::string&>();
    if (text != "screen_view" && text != "remote_input") return std::nullopt;
    if (std::find(words.begin(), words.end(), text) != words.end()) return std::nullopt;
    words.push_back(text);
  }
  if (std::find(words.begin(), words.end(), "screen_view") == words.end()) return std::nullopt;
  return words;
}

bool is_connectivity_report(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  const auto one_of = [&](const char* key, std::initializer_list<std::string_view> allowed, bool optional) {
    const auto found = value.find(key);
    if (found == value.end() || found->is_null()) return optional;
    if (!found->is_string()) return false;
    const auto& text = found->get_ref<const std::string&>();
    return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
  };
  const auto rtt = value.find("rtt_ms");
  const bool rtt_ok =
      rtt == value.end() || rtt->is_null() ||
      (rtt->is_number_unsigned() && rtt->get<std::uint64_t>() <= 600000) ||
      (rtt->is_number_integer() && rtt->get<std::int64_t>() >= 0 && rtt->get<std::int64_t>() <= 600000);
  const std::initializer_list<std::string_view> candidates{"host", "srflx", "prflx", "relay"};
  return one_of("transport", {"webrtc", "encrypted_websocket_relay"}, false) &&
         one_of("route", {"direct", "relay", "unknown"}, false) &&
         one_of("local_candidate_type", candidates, true) &&
         one_of("remote_candidate_type", candidates, true) && one_of("protocol", {"udp", "tcp"}, true) &&
         rtt_ok;
}

}  // namespace qx_remote_control_plane
