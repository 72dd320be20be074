/*
 * Checks and normalizes values before other code uses them. The functions keep no state and report
 * bad input through false, an empty optional or an empty string. Formats are matched strictly, and
 * apart from the whitespace trimmed off names, input is refused rather than repaired.
 */
#include "control_plane/validation.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "protocol/base64.hpp"
#include "protocol/unicode_text.hpp"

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

}  // namespace

bool is_device_id(std::string_view text) {
  if (text.size() != 12) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Three capitals, dash, three digits, dash, three digits, one capital, as in ABC-123-456Z.
    const bool ok = (i < 3 || i == 11) ? is_upper(c) : (i == 3 || i == 7) ? c == '-' : is_digit(c);
    if (!ok) return false;
  }
  return true;
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Capital hex digits are refused, so one UUID has a single accepted spelling and can be
    // compared as plain text.
    if (dash ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  return true;
}

bool is_pairing_code(std::string_view text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), is_digit);
}

bool is_nonce(std::string_view text) {
  // Checking the length first bounds the decoding work. The minimum below applies to the decoded
  // bytes, not to the characters.
  if (text.size() > kNonceMaxCharacters) return false;
  const auto bytes = qx_remote_protocol::base64url_decode(text);
  return bytes && bytes->size() >= kNonceMinBytes;
}

// Trims ASCII whitespace at both ends and leaves inner spaces alone. The limit counts code points
// rather than bytes, so "é" written as one code point uses 1 of it.
std::optional<std::string> clean_name(std::string_view text, std::size_t max_characters) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::size_t characters = 0;
  // The loop has no increment of its own: next_code_point moves index forward.
  for (std::size_t index = 0; index < text.size();) {
    const auto code_point = qx_remote_protocol::next_code_point(text, index);
    if (!code_point || qx_remote_protocol::is_control_character(*code_point) ||
        qx_remote_protocol::is_format_character(*code_point))
      return std::nullopt;
    ++characters;
  }
  // A name made of whitespace alone is empty after trimming and ends here with 0 characters.
  if (characters == 0 || characters > max_characters) return std::nullopt;
  return std::string(text);
}

// Returns the words in the order given. Accepted are screen_view alone, or screen_view and
// remote_input in either order.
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
  // remote_input without screen_view is refused.
  if (std::find(words.begin(), words.end(), "screen_view") == words.end()) return std::nullopt;
  return words;
}

// "qx_remote-client/1.4.0" gives "1.4.0", while "qx_remote-client/1.4.0 (x)" gives an empty string
// because of the space and brackets.
std::string client_version(std::string_view user_agent) {
  constexpr std::string_view kProduct = "qx_remote-client/";
  constexpr std::size_t kMaxVersion = 32;
  if (!user_agent.starts_with(kProduct)) return {};
  const std::string_view version = user_agent.substr(kProduct.size());
  const bool plain = std::ranges::all_of(version, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-' || c == '+' || c == '~';
  });
  if (version.empty() || version.size() > kMaxVersion || !plain) return {};
  return std::string(version);
}

bool is_connectivity_report(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  // `optional` excuses a missing or null key; a value that is present must still be a string from
  // the list.
  const auto one_of = [&](const char* key, std::initializer_list<std::string_view> allowed, bool optional) {
    const auto found = value.find(key);
    if (found == value.end() || found->is_null()) return optional;
    if (!found->is_string()) return false;
    const auto& text = found->get_ref<const std::string&>();
    return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
  };
  const auto rtt = value.find("rtt_ms");
  // 0 and 600000 pass; -1, 600001 and 12.5 do not. Numbers too large for int64_t fail the unsigned
  // test and turn negative in the signed one, so they are refused too.
  const bool rtt_ok =
      rtt == value.end() || rtt->is_null() ||
      (rtt->is_number_unsigned() && rtt->get<std::uint64_t>() <= 600000) ||
      (rtt->is_number_integer() && rtt->get<std::int64_t>() >= 0 && rtt->get<std::int64_t>() <= 600000);
  const std::initializer_list<std::string_view> candidates{"host", "srflx", "prflx", "relay"};
  // Keys not named here are ignored, so a report with extra fields still passes.
  return one_of("transport", {"webrtc", "encrypted_websocket_relay"}, false) &&
         one_of("route", {"direct", "relay", "unknown"}, false) &&
         one_of("local_candidate_type", candidates, true) &&
         one_of("remote_candidate_type", candidates, true) && one_of("protocol", {"udp", "tcp"}, true) &&
         rtt_ok;
}

}  // namespace qx_remote_control_plane
