#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace qx_remote_agent {

// The keyboard map of a virtual keyboard that brings its own: every key symbol of
// keysym_for_virtual_key on a key of its own (letters, digits and the US punctuation keys with
// their Shift level, so Shift+a gives A), the modifiers, and spare keys that take any other symbol
// when text needs it. A spare key keeps its symbol until every spare key is taken; then the least
// recently used one is bound anew.
class GeneratedKeymap {
 public:
  // XKB keycodes: 8 stands for evdev code 0, and clients of X11 compatibility take no more than 255.
  static constexpr std::uint32_t first_keycode = 9;
  static constexpr std::uint32_t last_keycode = 255;

  GeneratedKeymap();

  // The key whose first level is `keysym`.
  std::optional<std::uint32_t> keycode(std::uint32_t keysym) const;

  // Gives every symbol of `keysyms` a key (binding spare keys as needed, never one of `keep`) and
  // counts them as used now. True when the map changed and must be sent again. A symbol stays
  // without a key only when every spare key is in `keep` or in `keysyms` already.
  bool bind(std::span<const std::uint32_t> keysyms, std::span<const std::uint32_t> keep);

  // The map in XKB text form (xkb_v1), with no includes: the compositor needs no layout files.
  std::string text() const;

 private:
  struct Key {
    std::uint32_t keysym = 0;  // 0: a spare key with no symbol yet
    std::uint32_t shifted = 0;
    bool spare = false;
    std::uint64_t last_used = 0;
  };

  Key& key(std::uint32_t keycode) { return keys_[keycode - first_keycode]; }
  // A spare key with no symbol, else the one least recently used before the current bind.
  std::optional<std::uint32_t> spare_key_to_bind(std::span<const std::uint32_t> keep) const;

  std::vector<Key> keys_;
  std::unordered_map<std::uint32_t, std::uint32_t> keycodes_;  // first-level keysym -> keycode
  std::uint64_t uses_ = 0;
};

}  // namespace qx_remote_agent
