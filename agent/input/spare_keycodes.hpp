#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "agent/input/x11_keyboard_map.hpp"

namespace qx_remote_agent {

// The keycodes that give no symbol, lent to symbols the keyboard map lacks. A loan outlives the
// key: clients look the symbol up when they handle the key, which may be well after it was sent,
// and a keycode emptied or lent again by then types nothing or the wrong symbol. When every keycode
// is lent, the one used longest ago is lent again.
class SpareKeycodes {
 public:
  using Clock = std::chrono::steady_clock;
  struct Slot {
    xcb_keycode_t keycode = 0;
    std::uint32_t keysym = XCB_NO_SYMBOL;  // the symbol it is lent to
    Clock::time_point last_use{};          // when a key with it last went out
  };

  // Keeps the loans whose keycode still gives their symbol in `map`, forgets the rest (another
  // client changed them), and takes in every empty keycode of the map.
  void follow(const X11KeyboardMap& map);

  // The slot lent to this symbol, or none.
  Slot* lent_to(std::uint32_t keysym);
  // The slot to lend next: a free one, else the one used longest ago that `held` does not name;
  // none when every slot is held.
  Slot* next(const std::function<bool(xcb_keycode_t)>& held);
  // The slot of this keycode, or none.
  Slot* find(xcb_keycode_t keycode);

  std::span<Slot> slots() { return slots_; }

 private:
  std::vector<Slot> slots_;
};

}  // namespace qx_remote_agent
