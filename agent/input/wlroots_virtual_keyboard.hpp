#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "agent/input/generated_keymap.hpp"
#include "agent/input/wayland_input_connection.hpp"
#include "protocol/error.hpp"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct zwp_virtual_keyboard_v1;

namespace qx_remote_agent {

// A virtual keyboard on the compositor's seat that brings its own map (GeneratedKeymap). The
// compositor takes the modifier state of such a keyboard only from us, not from its keys: we keep
// it with XKB over our map and send it whenever a key changes it.
class WlrootsVirtualKeyboard {
 public:
  // Makes the keyboard on the connection's seat and sends its map; the connection must outlive it.
  static qx_remote_protocol::Result<std::unique_ptr<WlrootsVirtualKeyboard>> create(
      WaylandInputConnection& connection);
  WlrootsVirtualKeyboard(const WlrootsVirtualKeyboard&) = delete;
  WlrootsVirtualKeyboard& operator=(const WlrootsVirtualKeyboard&) = delete;
  ~WlrootsVirtualKeyboard();

  // Presses or releases the key of `keysym`. Pressing a held key again, or releasing one that is
  // not held, does nothing.
  void key(std::uint32_t keysym, bool pressed);
  // Types each character with a press and release of its own key, adding keys to the map first
  // when the text needs them. The requests are flushed as it goes.
  qx_remote_protocol::Status type(std::string_view text);
  // Releases every held key and clears the modifiers, locks included.
  void release_all();

 private:
  struct XkbDeleter {
    void operator()(xkb_context* context) const;
    void operator()(xkb_keymap* keymap) const;
    void operator()(xkb_state* state) const;
  };
  using Modifiers = std::array<std::uint32_t, 4>;  // depressed, latched, locked, group

  WlrootsVirtualKeyboard(WaylandInputConnection& connection, zwp_virtual_keyboard_v1* keyboard);
  qx_remote_protocol::Status track_modifiers();
  qx_remote_protocol::Status send_keymap();
  void send_key(std::uint32_t keycode, bool pressed);
  void send_modifiers(bool always);

  WaylandInputConnection& connection_;
  zwp_virtual_keyboard_v1* keyboard_;
  GeneratedKeymap keymap_;
  std::unique_ptr<xkb_context, XkbDeleter> context_;
  std::unique_ptr<xkb_keymap, XkbDeleter> compiled_;
  std::unique_ptr<xkb_state, XkbDeleter> state_;
  std::vector<std::uint32_t> held_;  // keycodes, in the order they were pressed
  Modifiers sent_{};
};

}  // namespace qx_remote_agent
