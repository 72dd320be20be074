#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/error.hpp"

namespace qx_remote_agent {

// The X server's core keyboard map as this client last read or changed it: the key symbol of each
// keycode in each column (column 0 unshifted, 1 shifted, the others further groups and levels).
class X11KeyboardMap {
 public:
  struct Place {
    xcb_keycode_t keycode = 0;
    unsigned column = 0;
  };

  static qx_remote_protocol::Result<X11KeyboardMap> read(xcb_connection_t* x);

  // Where the symbol is: the lowest column that has it, then the lowest keycode.
  std::optional<Place> find(std::uint32_t keysym) const;
  std::uint32_t keysym_at(xcb_keycode_t keycode, unsigned column) const;
  // Keycodes that give no symbol in any column.
  std::vector<xcb_keycode_t> empty_keycodes() const;
  bool is_empty(xcb_keycode_t keycode) const;

  // Gives the keycode this symbol in every column, so held modifiers do not change it (NoSymbol
  // empties it); sent to the server, which applies it before any request sent after it.
  void bind(xcb_connection_t* x, xcb_keycode_t keycode, std::uint32_t keysym);

 private:
  // Where the keycode's symbols start.
  std::size_t row(xcb_keycode_t keycode) const { return (std::size_t{keycode} - first_) * columns_; }

  xcb_keycode_t first_ = 0;
  xcb_keycode_t last_ = 0;
  std::uint8_t columns_ = 0;
  std::vector<std::uint32_t> keysyms_;  // `columns_` symbols per keycode from `first_`
};

}  // namespace qx_remote_agent
