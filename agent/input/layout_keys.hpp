#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace qx_remote_agent {

// Where a keyboard layout has a key symbol: the key (an evdev code) and the level of that key (0
// plain, 1 Shift, 2 AltGr, 3 Shift+AltGr for the usual key types).
struct LayoutKey {
  std::uint32_t key = 0;
  std::uint32_t level = 0;
  friend bool operator==(const LayoutKey&, const LayoutKey&) = default;
};

// The key symbols of a keyboard map's first group, found as a desktop that types key symbols looks
// them up: the lowest key, then the lowest level, that has the symbol.
class LayoutKeys {
 public:
  // From a keyboard map in XKB text form (xkb_v1); nothing when it does not compile.
  static std::optional<LayoutKeys> from_keymap(std::string_view text);

  std::optional<LayoutKey> find(std::uint32_t keysym) const;

 private:
  std::unordered_map<std::uint32_t, LayoutKey> keys_;
};

// The keyboard map that the Wayland compositor gives its clients now. Nothing when it gives none
// within `limit` (no compositor, or a seat without a keyboard).
std::optional<LayoutKeys> wayland_layout_keys(std::chrono::milliseconds limit);

}  // namespace qx_remote_agent
