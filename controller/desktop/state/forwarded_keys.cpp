/*
 * Translates a local SDL key code into the virtual key sent to the target, together with whether
 * that key types a character. Letters, digits and function keys are computed from their offset
 * within a contiguous range, and the remaining keys come from a fixed table. Nothing is remembered
 * between calls, so a press and its release yield the same virtual key. The live view's input
 * conversion relies on that to match releases to presses, and drops keys that yield no result.
 */
#include "controller/desktop/state/forwarded_keys.hpp"

#include <SDL2/SDL_keycode.h>

#include <array>
#include <utility>

namespace qx_remote_controller::desktop {

namespace {

// Keys outside the contiguous ranges handled in forwarded_key.
constexpr std::array<std::pair<SDL_Keycode, ForwardedKey>, 58> other_keys{{
    // typing
    {SDLK_SPACE, {0x20, true}},
    {SDLK_SEMICOLON, {0xBA, true}},
    {SDLK_EQUALS, {0xBB, true}},
    {SDLK_COMMA, {0xBC, true}},
    {SDLK_MINUS, {0xBD, true}},
    {SDLK_PERIOD, {0xBE, true}},
    {SDLK_SLASH, {0xBF, true}},
    {SDLK_BACKQUOTE, {0xC0, true}},
    {SDLK_LEFTBRACKET, {0xDB, true}},
    {SDLK_BACKSLASH, {0xDC, true}},
    {SDLK_RIGHTBRACKET, {0xDD, true}},
    {SDLK_QUOTE, {0xDE, true}},
    {SDLK_LESS, {0xE2, true}},
    // keypad
    {SDLK_KP_0, {0x60, true}},
    {SDLK_KP_1, {0x61, true}},
    {SDLK_KP_2, {0x62, true}},
    {SDLK_KP_3, {0x63, true}},
    {SDLK_KP_4, {0x64, true}},
    {SDLK_KP_5, {0x65, true}},
    {SDLK_KP_6, {0x66, true}},
    {SDLK_KP_7, {0x67, true}},
    {SDLK_KP_8, {0x68, true}},
    {SDLK_KP_9, {0x69, true}},
    {SDLK_KP_MULTIPLY, {0x6A, true}},
    {SDLK_KP_PLUS, {0x6B, true}},
    {SDLK_KP_MINUS, {0x6D, true}},
    {SDLK_KP_PERIOD, {0x6E, true}},
    {SDLK_KP_DIVIDE, {0x6F, true}},
    {SDLK_KP_ENTER, {0x0D, false}},
    // editing and navigation
    {SDLK_BACKSPACE, {0x08, false}},
    {SDLK_TAB, {0x09, false}},
    {SDLK_RETURN, {0x0D, false}},
    {SDLK_ESCAPE, {0x1B, false}},
    {SDLK_PAGEUP, {0x21, false}},
    {SDLK_PAGEDOWN, {0x22, false}},
    {SDLK_END, {0x23, false}},
    {SDLK_HOME, {0x24, false}},
    {SDLK_LEFT, {0x25, false}},
    {SDLK_UP, {0x26, false}},
    {SDLK_RIGHT, {0x27, false}},
    {SDLK_DOWN, {0x28, false}},
    {SDLK_PRINTSCREEN, {0x2C, false}},
    {SDLK_INSERT, {0x2D, false}},
    {SDLK_DELETE, {0x2E, false}},
    {SDLK_PAUSE, {0x13, false}},
    {SDLK_APPLICATION, {0x5D, false}},
    // modifiers
    {SDLK_LSHIFT, {0xA0, false}},
    {SDLK_RSHIFT, {0xA1, false}},
    {SDLK_LCTRL, {0xA2, false}},
    {SDLK_RCTRL, {0xA3, false}},
    {SDLK_LALT, {0xA4, false}},
    {SDLK_RALT, {0xA5, false}},
    {SDLK_MODE, {0xA5, false}},
    {SDLK_LGUI, {0x5B, false}},
    {SDLK_RGUI, {0x5C, false}},
    // volume
    {SDLK_MUTE, {0xAD, false}},
    {SDLK_VOLUMEDOWN, {0xAE, false}},
    {SDLK_VOLUMEUP, {0xAF, false}},
}};

}  // namespace

std::optional<ForwardedKey> forwarded_key(std::int32_t keycode) {
  // SDL names a letter key by its lower-case ASCII code whether or not Shift is held, while
  // virtual keys use the upper-case code: SDLK_c is SDLK_a + 2 and gives 0x43.
  if (keycode >= SDLK_a && keycode <= SDLK_z)
    return ForwardedKey{static_cast<std::uint16_t>(0x41 + (keycode - SDLK_a)), true};
  if (keycode >= SDLK_0 && keycode <= SDLK_9)
    return ForwardedKey{static_cast<std::uint16_t>(0x30 + (keycode - SDLK_0)), true};
  // Function keys take two ranges because SDL's codes for F12 and F13 are not adjacent, although
  // the virtual keys run on from 0x7B to 0x7C.
  if (keycode >= SDLK_F1 && keycode <= SDLK_F12)
    return ForwardedKey{static_cast<std::uint16_t>(0x70 + (keycode - SDLK_F1)), false};
  if (keycode >= SDLK_F13 && keycode <= SDLK_F24)
    return ForwardedKey{static_cast<std::uint16_t>(0x7C + (keycode - SDLK_F13)), false};
  // Several local keys may share a virtual key: Return and keypad Enter both give 0x0D.
  for (const auto& [key, forwarded] : other_keys)
    if (key == keycode) return forwarded;
  return std::nullopt;
}

}  // namespace qx_remote_controller::desktop
