/*
 * Turns a compositor's keyboard map into a lookup from key symbol to the key and level that give
 * it. The Wayland path opens a connection of its own, waits until the seat reports a keyboard,
 * receives the map as a file descriptor in a listener callback, and hands the copied text to the
 * parser. Failure on the way ends as an empty optional, with no reason given.
 */
#include "agent/input/layout_keys.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>

#include "agent/input/wayland_input_connection.hpp"

namespace qx_remote_agent {

namespace {

struct KeymapText {
  std::string text;
  // Set even when the text could not be read, so the wait ends at once and the empty text tells of
  // the failure.
  bool arrived = false;
};

}  // namespace

// The first key with the symbol wins, and on it the first level: X keycodes count from 8.
std::optional<LayoutKeys> LayoutKeys::from_keymap(std::string_view text) {
  const std::unique_ptr<xkb_context, void (*)(xkb_context*)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                     xkb_context_unref);
  if (!context) return std::nullopt;
  // Takes the length along with the pointer, so the view needs no NUL at its end.
  const std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> keymap(
      xkb_keymap_new_from_buffer(context.get(), text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                 XKB_KEYMAP_COMPILE_NO_FLAGS),
      xkb_keymap_unref);
  if (!keymap) return std::nullopt;
  LayoutKeys layout;
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap.get()); key <= xkb_keymap_max_keycode(keymap.get());
       ++key) {
    // The subtraction below is unsigned: keycode 7 would wrap to 4294967295 instead of an evdev
    // code.
    if (key < 8) continue;
    for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap.get(), key, 0); ++level) {
      const xkb_keysym_t* symbols = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), key, 0, level, &symbols);
      // X keycode 38 is stored as key 30. try_emplace leaves an earlier entry alone, which with
      // both loops ascending keeps the lowest key and level.
      for (int i = 0; i < count; ++i) layout.keys_.try_emplace(symbols[i], LayoutKey{key - 8, level});
    }
  }
  return layout;
}

std::optional<LayoutKey> LayoutKeys::find(std::uint32_t keysym) const {
  const auto found = keys_.find(keysym);
  if (found == keys_.end()) return std::nullopt;
  return found->second;
}

std::optional<LayoutKeys> wayland_layout_keys(std::chrono::milliseconds limit) {
  auto connection = WaylandInputConnection::open();
  if (!connection || (*connection)->seat() == nullptr) return std::nullopt;
  auto& c = **connection;
  // Capabilities arrive as an event, and asking for a keyboard on a seat that never had one is a
  // protocol error that ends the connection.
  if (!c.dispatch_until([&] { return (c.seat_capabilities() & WL_SEAT_CAPABILITY_KEYBOARD) != 0; }, limit))
    return std::nullopt;
  // Declared after the connection, so it is destroyed before the connection it belongs to.
  const std::unique_ptr<wl_keyboard, void (*)(wl_keyboard*)> keyboard(wl_seat_get_keyboard(c.seat()),
                                                                      wl_keyboard_destroy);
  KeymapText keymap;
  // Static because libwayland keeps the pointer to the listener rather than a copy.
  static const wl_keyboard_listener listener = {
      .keymap =
          [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
            auto* received = static_cast<KeymapText*>(data);
            received->arrived = true;
            if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
              void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
              if (mapped != MAP_FAILED) {
                // Without the NUL at its end.
                received->text.assign(static_cast<const char*>(mapped), size - 1);
                ::munmap(mapped, size);
              }
            }
            ::close(fd);
          },
      .enter = [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
      .leave = [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
      .key = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
      .modifiers = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                      std::uint32_t) {},
      .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
  };
  wl_keyboard_add_listener(keyboard.get(), &listener, &keymap);
  if (!c.flush() || !c.dispatch_until([&] { return keymap.arrived; }, limit) || keymap.text.empty())
    return std::nullopt;

  return LayoutKeys::from_keymap(keymap.text);
}

}  // namespace qx_remote_agent
