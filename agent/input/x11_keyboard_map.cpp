/*
 * Keeps a local copy of the X server's keyboard map, so that symbols can be looked up without a
 * round trip. Reading fills one flat table, a row of columns_ symbols for each keycode from first_
 * to last_, and refuses a reply that does not fit that shape. A binding changes one row in the
 * copy and sends the same row to the server, which keeps the two in step.
 */
#include "agent/input/x11_keyboard_map.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace qx_remote_agent {

using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;

Result<X11KeyboardMap> X11KeyboardMap::read(xcb_connection_t* x) {
  const xcb_setup_t* setup = xcb_get_setup(x);
  X11KeyboardMap map;
  map.first_ = setup->min_keycode;
  map.last_ = setup->max_keycode;
  xcb_generic_error_t* error = nullptr;
  // Keycodes 8 to 255 make 248 rows, which fits the byte-sized count.
  const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
      xcb_get_keyboard_mapping_reply(
          x, xcb_get_keyboard_mapping(x, map.first_, static_cast<std::uint8_t>(map.last_ - map.first_ + 1)),
          &error),
      &std::free);
  if (reply == nullptr) {
    const std::string cause = error != nullptr ? "X error code " + std::to_string(error->error_code)
                                               : "connection to the X server lost";
    std::free(error);
    return fail("X request GetKeyboardMapping failed", Error(cause));
  }
  map.columns_ = reply->keysyms_per_keycode;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
  map.keysyms_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
  // The lookups index without a size check of their own, so a wrong size must stop here: 248
  // keycodes with 7 columns need exactly 1736 symbols.
  if (map.columns_ == 0 || map.keysyms_.size() != std::size_t{map.columns_} * (map.last_ - map.first_ + 1u))
    return fail("X request GetKeyboardMapping failed",
                Error("the server sent a keyboard map of the wrong size"));
  return map;
}

std::optional<X11KeyboardMap::Place> X11KeyboardMap::find(std::uint32_t keysym) const {
  if (keysym == XCB_NO_SYMBOL) return std::nullopt;
  // The counters are wider than a keycode: with last_ at 255, an 8-bit one would wrap to 0 and the
  // loop would never end.
  for (unsigned column = 0; column < columns_; ++column)
    for (unsigned keycode = first_; keycode <= last_; ++keycode)
      if (keysyms_[row(static_cast<xcb_keycode_t>(keycode)) + column] == keysym)
        return Place{static_cast<xcb_keycode_t>(keycode), column};
  return std::nullopt;
}

std::uint32_t X11KeyboardMap::keysym_at(xcb_keycode_t keycode, unsigned column) const {
  if (keycode < first_ || keycode > last_ || column >= columns_) return XCB_NO_SYMBOL;
  return keysyms_[row(keycode) + column];
}

bool X11KeyboardMap::is_empty(xcb_keycode_t keycode) const {
  // A keycode outside the map is not called empty, so it is not taken for one that can be bound.
  if (keycode < first_ || keycode > last_) return false;
  const auto keysyms = keysyms_.begin() + static_cast<std::ptrdiff_t>(row(keycode));
  return std::all_of(keysyms, keysyms + columns_,
                     [](std::uint32_t keysym) { return keysym == XCB_NO_SYMBOL; });
}

std::vector<xcb_keycode_t> X11KeyboardMap::empty_keycodes() const {
  std::vector<xcb_keycode_t> keycodes;
  for (unsigned keycode = first_; keycode <= last_; ++keycode)
    if (is_empty(static_cast<xcb_keycode_t>(keycode)))
      keycodes.push_back(static_cast<xcb_keycode_t>(keycode));
  return keycodes;
}

void X11KeyboardMap::bind(xcb_connection_t* x, xcb_keycode_t keycode, std::uint32_t keysym) {
  if (keycode < first_ || keycode > last_) return;
  const auto keysyms = keysyms_.begin() + static_cast<std::ptrdiff_t>(row(keycode));
  std::fill(keysyms, keysyms + columns_, keysym);
  // Only queued here: the caller has to flush, and this method learns nothing of a failure.
  xcb_change_keyboard_mapping(x, 1, keycode, columns_, &*keysyms);
}

}  // namespace qx_remote_agent
