/*
 * Builds an XKB keymap and tracks which key types which symbol. The constructor gives keys to the
 * symbols of the virtual keys and marks the remaining ones spare; bind() lends spares to further
 * symbols, and text() writes the whole table out as keymap source. keys_ (by keycode) and
 * keycodes_ (by keysym) describe the same assignment and must change together. Once bind() has
 * returned true, text written earlier no longer matches what keycode() answers.
 */
#include "agent/input/generated_keymap.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <string_view>

#include "agent/input/virtual_key_keysyms.hpp"

namespace qx_remote_agent {

namespace {

// What Shift makes of the digits and punctuation of a US keyboard: each unshifted character
// followed by its shifted one (all of them keysyms of the same value, as Latin-1 keysyms are).
constexpr std::string_view us_shift_pairs = "1!2@3#4$5%6^7&8*9(0)-_=+[{]}\\|;:'\",<.>/?`~<>";

// Steps over whole pairs, so '<' is not mistaken for the shifted half of ',': it matches only the
// last pair and gives '>'. 0 means the key has no shifted symbol.
std::uint32_t shifted(std::uint32_t keysym) {
  if (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z) return xkb_keysym_to_upper(keysym);
  for (std::size_t i = 0; i + 1 < us_shift_pairs.size(); i += 2)
    if (static_cast<unsigned char>(us_shift_pairs[i]) == keysym)
      return static_cast<unsigned char>(us_shift_pairs[i + 1]);
  return 0;
}

// The real modifier a modifier key sets (Lock and Mod2 by locking), or nothing.
const char* modifier_of(std::uint32_t keysym) {
  switch (keysym) {
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
      return "Shift";
    case XKB_KEY_Caps_Lock:
      return "Lock";
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
      return "Control";
    case XKB_KEY_Alt_L:
      return "Mod1";
    case XKB_KEY_Num_Lock:
      return "Mod2";
    case XKB_KEY_Super_L:
    case XKB_KEY_Super_R:
      return "Mod4";
    case XKB_KEY_ISO_Level3_Shift:
      return "Mod5";
    default:
      return nullptr;
  }
}

std::string keysym_name(std::uint32_t keysym) {
  char name[64];
  xkb_keysym_get_name(keysym, name, sizeof name);
  return name;
}

// Four characters at most: X11 compatibility servers cut longer key names short.
std::string key_name(std::uint32_t keycode) {
  return "<I" + std::to_string(keycode) + ">";
}

// Lock keys toggle, whereas other modifier keys act while held, through the modifier_map lines
// that text() adds. Shift together with Lock is not mapped in ALPHABETIC and so falls back to
// Level1, the small letter.
constexpr std::string_view types_and_compatibility = R"(xkb_types "qx_remote" {
  type "ONE_LEVEL" { modifiers = none; level_name[Level1] = "Any"; };
  type "TWO_LEVEL" { modifiers = Shift; map[Shift] = Level2;
    level_name[Level1] = "Base"; level_name[Level2] = "Shift"; };
  type "ALPHABETIC" { modifiers = Shift+Lock; map[Shift] = Level2; map[Lock] = Level2;
    level_name[Level1] = "Base"; level_name[Level2] = "Caps"; };
};
xkb_compatibility "qx_remote" {
  interpret Caps_Lock { action = LockMods(modifiers = Lock); };
  interpret Num_Lock { action = LockMods(modifiers = Mod2); };
  interpret Any + AnyOf(all) { action = SetMods(modifiers = modMapMods, clearLocks); };
};
)";

}  // namespace

GeneratedKeymap::GeneratedKeymap() : keys_(last_keycode - first_keycode + 1) {
  std::uint32_t next = first_keycode;
  for (std::uint16_t virtual_key = 0; virtual_key <= 0xFF; ++virtual_key) {
    const auto keysym = keysym_for_virtual_key(virtual_key);
    // Virtual keys may share a keysym; the first one gets the key, since a keysym has just one
    // entry in keycodes_.
    if (!keysym || keycodes_.contains(*keysym)) continue;
    key(next) = {*keysym, shifted(*keysym), false, 0};
    keycodes_.emplace(*keysym, next++);
  }
  // These are the only keys bind() may reassign.
  for (; next <= last_keycode; ++next) key(next).spare = true;
}

std::optional<std::uint32_t> GeneratedKeymap::keycode(std::uint32_t keysym) const {
  const auto found = keycodes_.find(keysym);
  if (found == keycodes_.end()) return std::nullopt;
  return found->second;
}

bool GeneratedKeymap::bind(std::span<const std::uint32_t> keysyms, std::span<const std::uint32_t> keep) {
  // Mark everything wanted now first, so that binding one symbol never takes another one's key.
  ++uses_;
  for (const std::uint32_t keysym : keysyms)
    if (const auto keycode = this->keycode(keysym)) key(*keycode).last_used = uses_;
  bool changed = false;
  for (const std::uint32_t keysym : keysyms) {
    // A symbol listed twice is found here the second time and does not use up another key.
    if (keysym == XKB_KEY_NoSymbol || keycodes_.contains(keysym)) continue;
    const auto keycode = spare_key_to_bind(keep);
    // With no spare to be had the symbol is skipped, and keycode() returns nothing for it.
    if (!keycode) continue;
    Key& spare = key(*keycode);
    // Without this, keycode() would go on returning a key for the old symbol that now types
    // something else.
    if (spare.keysym != XKB_KEY_NoSymbol) keycodes_.erase(spare.keysym);
    spare.keysym = keysym;
    spare.last_used = uses_;
    keycodes_.emplace(keysym, *keycode);
    changed = true;
  }
  return changed;
}

std::optional<std::uint32_t> GeneratedKeymap::spare_key_to_bind(std::span<const std::uint32_t> keep) const {
  std::optional<std::uint32_t> oldest;
  for (std::uint32_t keycode = first_keycode; keycode <= last_keycode; ++keycode) {
    const Key& candidate = keys_[keycode - first_keycode];
    if (!candidate.spare || std::ranges::find(keep, keycode) != keep.end()) continue;
    if (candidate.keysym == XKB_KEY_NoSymbol) return keycode;
    // Symbols wanted by the current bind() have last_used equal to uses_ and are passed over. With
    // uses_ at 6 and spares last used at 3, 5 and 6, the first is taken.
    if (candidate.last_used < uses_ &&
        (!oldest || candidate.last_used < keys_[*oldest - first_keycode].last_used))
      oldest = keycode;
  }
  return oldest;
}

std::string GeneratedKeymap::text() const {
  std::string keycodes = "xkb_keycodes \"qx_remote\" {\n  minimum = 8;\n  maximum = 255;\n";
  std::string symbols = "xkb_symbols \"qx_remote\" {\n";
  std::string modifier_maps;
  for (std::uint32_t keycode = first_keycode; keycode <= last_keycode; ++keycode) {
    const Key& entry = keys_[keycode - first_keycode];
    if (entry.keysym == XKB_KEY_NoSymbol) continue;
    const std::string name = key_name(keycode);
    keycodes += "  " + name + " = " + std::to_string(keycode) + ";\n";
    // 'a' becomes ALPHABETIC, which Caps Lock affects; '1' becomes TWO_LEVEL, which it does not.
    const char* type = entry.shifted == 0                                       ? "ONE_LEVEL"
                       : entry.keysym >= XKB_KEY_a && entry.keysym <= XKB_KEY_z ? "ALPHABETIC"
                                                                                : "TWO_LEVEL";
    symbols +=
        "  key " + name + " { type = \"" + type + "\", symbols[Group1] = [ " + keysym_name(entry.keysym);
    if (entry.shifted != 0) symbols += ", " + keysym_name(entry.shifted);
    symbols += " ] };\n";
    if (const char* modifier = modifier_of(entry.keysym))
      modifier_maps += "  modifier_map " + std::string(modifier) + " { " + name + " };\n";
  }
  // The last two closing braces end the symbols section, to which the modifier maps belong, and
  // the keymap itself.
  return "xkb_keymap {\n" + keycodes + "};\n" + std::string(types_and_compatibility) + symbols +
         modifier_maps + "};\n};\n";
}

}  // namespace qx_remote_agent
