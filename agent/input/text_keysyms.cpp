/*
 * Turns UTF-8 text into the key symbols that type it, one decoded code point per pass.
 */
#include "agent/input/text_keysyms.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include "protocol/unicode_text.hpp"

namespace qx_remote_agent {

std::vector<std::uint32_t> text_keysyms(std::string_view text) {
  std::vector<std::uint32_t> keysyms;
  std::size_t index = 0;
  while (index < text.size()) {
    const std::optional<char32_t> character = qx_remote_protocol::next_code_point(text, index);
    if (!character) {
      // Malformed input still moves on, so the loop ends.
      ++index;
      continue;
    }
    // In CR LF the CR gives Return, and the LF finds it two bytes behind index.
    if (*character == U'\r' || *character == U'\n') {
      // CR LF is one line break.
      if (*character == U'\n' && index >= 2 && text[index - 2] == '\r') continue;
      keysyms.push_back(XKB_KEY_Return);
    } else if (*character == U'\t') {
      keysyms.push_back(XKB_KEY_Tab);
    } else if (!qx_remote_protocol::is_control_character(*character)) {
      // A character that has no key symbol is dropped.
      if (const xkb_keysym_t keysym = xkb_utf32_to_keysym(*character); keysym != XKB_KEY_NoSymbol)
        keysyms.push_back(keysym);
    }
  }
  return keysyms;
}

}  // namespace qx_remote_agent
