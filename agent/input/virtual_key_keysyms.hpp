#pragma once

#include <cstdint>
#include <optional>

namespace qx_remote_agent {

// The desktop key symbol (an XKB keysym) of the key a Windows virtual-key code names: letters,
// digits, F1–F24, navigation and editing keys, the keypad, modifiers (the right Alt is AltGr, as
// the controller's keyboard sends it) and the punctuation keys of a US keyboard. A key, not a
// character: a letter is its lower-case symbol, and Shift sent with it makes the capital. Nothing
// for codes that name no key here (mouse buttons, IME keys and the like).
std::optional<std::uint32_t> keysym_for_virtual_key(std::uint16_t virtual_key);

}  // namespace qx_remote_agent
