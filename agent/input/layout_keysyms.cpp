/*
 * Collects the symbols the compositor's current layout can type, as a plain set without the keys
 * that give them. The map comes over a Wayland connection opened for this one call: seat, keyboard
 * capability, keyboard object, then the keymap event, whose text is copied out of the shared
 * descriptor before xkbcommon parses it. A step that fails gives an empty optional, which differs
 * from a set with no symbols in it.
 */
#include "agent/input/layout_keysyms.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>

#include "agent/input/wayland_input_connection.hpp"

namespace qx_remote_agent {

namespace {

// Filled by the keymap callback through its data pointer; it lives on the stack of the function
// that waits for it.
struct KeymapText {
  std::string text;
  bool arrived = false;
};

std::unordered_set<std::uint32_t> first_group_keysyms(xkb_keymap* keymap) {
  std::unordered_set<std::uint32_t> keysyms;
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
    // Group 0 alone is read, so symbols of a second layout are left out. A key without symbols has
    // no levels and adds nothing.
    for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap, key, 0); ++level) {
      const xkb_keysym_t* symbols = nullptr;
      // The array belongs to the keymap, so its values are copied into the set; one symbol on
      // several keys ends up there once.
      const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &symbols);
      for (int i = 0; i < count; ++i) keysyms.insert(symbols[i]);
    }
  }
  return keysyms;
}

}  // namespace

std::optional<std::unordered_set<std::uint32_t>> wayland_layout_keysyms(std::chrono::milliseconds limit) {
  auto connection = WaylandInputConnection::open();
  if (!connection || (*connection)->seat() == nullptr) return std::nullopt;
  auto& c = **connection;
  // The keyboard may be requested once the seat has announced it; before that the request could be
  // a protocol error.
  if (!c.dispatch_until([&] { return (c.seat_capabilities() & WL_SEAT_CAPABILITY_KEYBOARD) != 0; }, limit))
    return std::nullopt;
  const std::unique_ptr<wl_keyboard, void (*)(wl_keyboard*)> keyboard(wl_seat_get_keyboard(c.seat()),
                                                                      wl_keyboard_destroy);
  KeymapText keymap;
  static const wl_keyboard_listener listener = {
      .keymap =
          [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
            auto* received = static_cast<KeymapText*>(data);
            received->arrived = true;
            if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
              void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
              if (mapped != MAP_FAILED) {
                // The text ends with a NUL, which xkbcommon does not want.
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
  // A map of another format, or one that failed to map into memory, has arrived but left the text
  // empty.
  if (!c.flush() || !c.dispatch_until([&] { return keymap.arrived; }, limit) || keymap.text.empty())
    return std::nullopt;

  const std::unique_ptr<xkb_context, void (*)(xkb_context*)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                     xkb_context_unref);
  if (!context) return std::nullopt;
  // This call reads up to a NUL, which c_str() supplies after the copy dropped the original one.
  const std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> parsed(
      xkb_keymap_new_from_string(context.get(), keymap.text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                 XKB_KEYMAP_COMPILE_NO_FLAGS),
      xkb_keymap_unref);
  if (!parsed) return std::nullopt;
  return first_group_keysyms(parsed.get());
}

}  // namespace qx_remote_agent
