/*
 * Maps Windows virtual-key codes to XKB key symbols without keeping any state. Four runs whose
 * codes and symbols both count upwards are mapped by offset; the remaining codes go through a
 * switch, and a code found in neither gives nothing. The input injector looks up each key event
 * here and passes the symbol to the virtual keyboard, which finds the key that carries it.
 */
#include "agent/input/virtual_key_keysyms.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

namespace qx_remote_agent {

std::optional<std::uint32_t> keysym_for_virtual_key(std::uint16_t virtual_key) {
  if (virtual_key >= 0x30 && virtual_key <= 0x39) return XKB_KEY_0 + (virtual_key - 0x30);
  // For example, 0x43 is 2 past 0x41, which gives XKB_KEY_c.
  if (virtual_key >= 0x41 && virtual_key <= 0x5A) return XKB_KEY_a + (virtual_key - 0x41);
  // The keypad digits have their own symbols, so 0x61 gives KP_1 and not the 1 of the top row.
  if (virtual_key >= 0x60 && virtual_key <= 0x69) return XKB_KEY_KP_0 + (virtual_key - 0x60);
  // 0x7B is 11 past 0x70 and gives F12; the last code, 0x87, is 23 past it and gives F24.
  if (virtual_key >= 0x70 && virtual_key <= 0x87) return XKB_KEY_F1 + (virtual_key - 0x70);
  switch (virtual_key) {
    // editing and whitespace
    case 0x08:
      return XKB_KEY_BackSpace;
    case 0x09:
      return XKB_KEY_Tab;
    case 0x0C:
      return XKB_KEY_Clear;
    // Windows gives the Enter key of the keypad this code too, so both come out as Return.
    case 0x0D:
      return XKB_KEY_Return;
    case 0x13:
      return XKB_KEY_Pause;
    case 0x14:
      return XKB_KEY_Caps_Lock;
    case 0x1B:
      return XKB_KEY_Escape;
    case 0x20:
      return XKB_KEY_space;
    // navigation
    case 0x21:
      // In XKB's naming, Prior is Page Up and Next is Page Down.
      return XKB_KEY_Prior;
    case 0x22:
      return XKB_KEY_Next;
    case 0x23:
      return XKB_KEY_End;
    case 0x24:
      return XKB_KEY_Home;
    case 0x25:
      return XKB_KEY_Left;
    case 0x26:
      return XKB_KEY_Up;
    case 0x27:
      return XKB_KEY_Right;
    case 0x28:
      return XKB_KEY_Down;
    // This is Print Screen; 0x2A, the separate Windows Print code, has no entry and gives nothing.
    case 0x2C:
      return XKB_KEY_Print;
    case 0x2D:
      return XKB_KEY_Insert;
    case 0x2E:
      return XKB_KEY_Delete;
    case 0x2F:
      return XKB_KEY_Help;
    // modifiers: the generic codes are the left keys
    case 0x10:
      return XKB_KEY_Shift_L;
    case 0x11:
      return XKB_KEY_Control_L;
    case 0x12:
      return XKB_KEY_Alt_L;
    case 0xA0:
      return XKB_KEY_Shift_L;
    case 0xA1:
      return XKB_KEY_Shift_R;
    case 0xA2:
      return XKB_KEY_Control_L;
    case 0xA3:
      return XKB_KEY_Control_R;
    case 0xA4:
      return XKB_KEY_Alt_L;
    case 0xA5:
      return XKB_KEY_ISO_Level3_Shift;
    case 0x5B:
      return XKB_KEY_Super_L;
    case 0x5C:
      return XKB_KEY_Super_R;
    case 0x5D:
      return XKB_KEY_Menu;
    // keypad operators and locks
    case 0x6A:
      return XKB_KEY_KP_Multiply;
    case 0x6B:
      return XKB_KEY_KP_Add;
    case 0x6C:
      return XKB_KEY_KP_Separator;
    case 0x6D:
      return XKB_KEY_KP_Subtract;
    case 0x6E:
      return XKB_KEY_KP_Decimal;
    case 0x6F:
      return XKB_KEY_KP_Divide;
    case 0x90:
      return XKB_KEY_Num_Lock;
    case 0x91:
      return XKB_KEY_Scroll_Lock;
    // punctuation keys, named by what they give unshifted on a US keyboard
    case 0xBA:
      return XKB_KEY_semicolon;
    case 0xBB:
      return XKB_KEY_equal;
    case 0xBC:
      return XKB_KEY_comma;
    case 0xBD:
      return XKB_KEY_minus;
    case 0xBE:
      return XKB_KEY_period;
    case 0xBF:
      return XKB_KEY_slash;
    case 0xC0:
      return XKB_KEY_grave;
    case 0xDB:
      return XKB_KEY_bracketleft;
    case 0xDC:
      return XKB_KEY_backslash;
    case 0xDD:
      return XKB_KEY_bracketright;
    case 0xDE:
      return XKB_KEY_apostrophe;
    case 0xE2:
      return XKB_KEY_less;  // the extra key beside the left Shift of 105-key keyboards
    // volume keys
    case 0xAD:
      return XKB_KEY_XF86AudioMute;
    case 0xAE:
      return XKB_KEY_XF86AudioLowerVolume;
    case 0xAF:
      return XKB_KEY_XF86AudioRaiseVolume;
    default:
      // The injector drops a key event whose code ends here.
      return std::nullopt;
  }
}

}  // namespace qx_remote_agent
