/*
 * Keeps the list of lendable keycodes in step with the keyboard map and picks which to lend.
 * Setting a new loan's symbol and last_use is left to the holder of the returned slot.
 */
#include "agent/input/spare_keycodes.hpp"

#include <algorithm>

namespace qx_remote_agent {

// May move or remove slots, so pointers from the other methods do not outlast it.
void SpareKeycodes::follow(const X11KeyboardMap& map) {
  std::erase_if(slots_, [&](Slot& slot) {
    if (slot.keysym != XCB_NO_SYMBOL && map.keysym_at(slot.keycode, 0) == slot.keysym) return false;
    slot.keysym = XCB_NO_SYMBOL;
    // A lost loan stays as a free slot if its keycode is now empty.
    return !map.is_empty(slot.keycode);
  });
  for (const xcb_keycode_t keycode : map.empty_keycodes())
    if (find(keycode) == nullptr) slots_.push_back({keycode});
}

SpareKeycodes::Slot* SpareKeycodes::lent_to(std::uint32_t keysym) {
  const auto slot =
      std::find_if(slots_.begin(), slots_.end(), [&](const Slot& each) { return each.keysym == keysym; });
  return slot != slots_.end() ? &*slot : nullptr;
}

SpareKeycodes::Slot* SpareKeycodes::next(const std::function<bool(xcb_keycode_t)>& held) {
  Slot* chosen = nullptr;
  for (Slot& slot : slots_) {
    if (slot.keysym == XCB_NO_SYMBOL) return &slot;
    // Equal times keep the earlier slot.
    if (!held(slot.keycode) && (chosen == nullptr || slot.last_use < chosen->last_use)) chosen = &slot;
  }
  return chosen;
}

SpareKeycodes::Slot* SpareKeycodes::find(xcb_keycode_t keycode) {
  const auto slot =
      std::find_if(slots_.begin(), slots_.end(), [&](const Slot& each) { return each.keycode == keycode; });
  return slot != slots_.end() ? &*slot : nullptr;
}

}  // namespace qx_remote_agent
