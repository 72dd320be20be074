/*
 * Reduces typed text to a pairing code by consuming it from the front, dropping white space and
 * collecting digits. The first other character ends the attempt, so "1234 5678" gives "12345678"
 * and "1234-5678" gives nothing.
 */
#include "client_core/api/normalize_pairing_code.hpp"

#include <array>

namespace qx_remote_client_core::api {

namespace {

constexpr std::size_t pairing_code_length = 8;

// UTF-8 forms of the non-ASCII characters with the Unicode White_Space property.
constexpr std::array<std::string_view, 19> non_ascii_white_space{
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

bool is_ascii_white_space(char c) {
  // The range from tab to carriage return also covers line feed, vertical tab and form feed.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The length of the white-space character at the start of `text`, or 0.
std::size_t white_space_length(std::string_view text) {
  // front() needs a non-empty text, which the caller's loop condition ensures.
  if (is_ascii_white_space(text.front())) return 1;
  for (std::string_view space : non_ascii_white_space) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::optional<std::string> normalize_pairing_code(std::string_view typed) {
  std::string code;
  while (!typed.empty()) {
    if (const std::size_t skip = white_space_length(typed); skip != 0) {
      typed.remove_prefix(skip);
      continue;
    }
    // The length test refuses a ninth digit at once, while trailing white space after the eighth
    // is still skipped above.
    if (typed.front() < '0' || typed.front() > '9' || code.size() == pairing_code_length) return std::nullopt;
    code.push_back(typed.front());
    typed.remove_prefix(1);
  }
  if (code.size() != pairing_code_length) return std::nullopt;
  return code;
}

}  // namespace qx_remote_client_core::api
