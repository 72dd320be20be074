#pragma once

#include <cstdint>
#include <optional>

namespace qx_remote_controller::desktop {

struct ForwardedKey {
  std::uint16_t virtual_key = 0;  // Windows virtual-key code
  // The key types a character, which its text event already carries: sent as a key only as part of
  // a shortcut (with Ctrl, Alt or Super held).
  bool types_character = false;
  friend bool operator==(const ForwardedKey&, const ForwardedKey&) = default;
};

// How a local key (an SDL key code) goes to the target: letters, digits, punctuation, space, F1–F24,
// navigation and editing keys, the keypad and the modifiers (the right Alt as AltGr). None for keys
// that stay local: the lock keys (the target's own lock state would change what text types there)
// and keys of other layouts, whose characters arrive as text.
std::optional<ForwardedKey> forwarded_key(std::int32_t keycode);

}  // namespace qx_remote_controller::desktop
