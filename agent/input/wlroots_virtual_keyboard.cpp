/*
 * Acts as a keyboard towards the compositor with a key map of its own, and follows the modifiers
 * in a local XKB state. key and type look up a symbol's keycode in the map; send_key then sends
 * the press or release, updates the held keys and the XKB state, and reports changed modifiers.
 * The first map must be compiled before any map is sent, because send_keymap ends by reading the
 * modifiers from that state.
 */
#include "agent/input/wlroots_virtual_keyboard.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>

#include "agent/input/text_keysyms.hpp"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace qx_remote_agent {

using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

// XKB keycodes are evdev codes plus 8; the protocol carries evdev codes.
constexpr std::uint32_t evdev_offset = 8;

// write may take only part of the data, so the loop goes on from where it stopped; a call
// interrupted by a signal is repeated.
Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(Error::from_errno("writing the keyboard map failed", errno));
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace

void WlrootsVirtualKeyboard::XkbDeleter::operator()(xkb_context* context) const {
  xkb_context_unref(context);
}
void WlrootsVirtualKeyboard::XkbDeleter::operator()(xkb_keymap* keymap) const {
  xkb_keymap_unref(keymap);
}
void WlrootsVirtualKeyboard::XkbDeleter::operator()(xkb_state* state) const {
  xkb_state_unref(state);
}

Result<std::unique_ptr<WlrootsVirtualKeyboard>> WlrootsVirtualKeyboard::create(
    WaylandInputConnection& connection) {
  std::unique_ptr<WlrootsVirtualKeyboard> keyboard(
      new WlrootsVirtualKeyboard(connection, zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
                                                 connection.keyboard_manager(), connection.seat())));
  if (auto tracked = keyboard->track_modifiers(); !tracked)
    return std::unexpected(std::move(tracked.error()));
  if (auto sent = keyboard->send_keymap(); !sent) return std::unexpected(std::move(sent.error()));
  return keyboard;
}

// The connection is held by reference and must outlive the keyboard.
WlrootsVirtualKeyboard::WlrootsVirtualKeyboard(WaylandInputConnection& connection,
                                               zwp_virtual_keyboard_v1* keyboard)
    : connection_(connection), keyboard_(keyboard) {}

WlrootsVirtualKeyboard::~WlrootsVirtualKeyboard() {
  zwp_virtual_keyboard_v1_destroy(keyboard_);
}

// Keys bound for text later set no modifier: the first map tells the modifier state for good, and
// no later map needs compiling here (which would cost more than the rest of a key together).
Status WlrootsVirtualKeyboard::track_modifiers() {
  // With no include paths, the map text must be complete in itself.
  context_.reset(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES));
  if (!context_) return fail("XKB is out of memory");
  const std::string text = keymap_.text();
  compiled_.reset(xkb_keymap_new_from_buffer(context_.get(), text.data(), text.size(),
                                             XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!compiled_) return fail("the generated keyboard map does not compile");
  state_.reset(xkb_state_new(compiled_.get()));
  if (!state_) return fail("XKB is out of memory");
  return {};
}

Status WlrootsVirtualKeyboard::send_keymap() {
  const std::string text = keymap_.text();
  const int fd = ::memfd_create("qx-remote-keymap", MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::from_errno("making a file for the keyboard map failed", errno));
  // The compositor reads the map as a C string: its terminating zero goes too.
  auto written = write_all(fd, text.c_str(), text.size() + 1);
  // libwayland duplicates the descriptor when it queues the request, so it can be closed before
  // the flush.
  if (written)
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(text.size() + 1));
  ::close(fd);
  if (!written) return written;
  // A new map starts the compositor's modifier state over from the keys held: locks are lost.
  send_modifiers(true);
  return connection_.flush();
}

// A symbol without a keycode is ignored, and so is an event that changes nothing: a second press
// of a held key, or a release of one that is not down.
void WlrootsVirtualKeyboard::key(std::uint32_t keysym, bool pressed) {
  const auto keycode = keymap_.keycode(keysym);
  if (!keycode || (std::ranges::find(held_, *keycode) != held_.end()) == pressed) return;
  send_key(*keycode, pressed);
}

Status WlrootsVirtualKeyboard::type(std::string_view text) {
  const std::vector<std::uint32_t> keysyms = text_keysyms(text);
  if (keymap_.bind(keysyms, held_)) {
    if (auto sent = send_keymap(); !sent) return sent;
  }
  // Text comes out as it is: a held Shift or Control, or Caps Lock, would change it or make it a
  // shortcut. They are back on after it.
  const bool modifiers_on = sent_[0] != 0 || sent_[1] != 0 || sent_[2] != 0;
  // sent_ stays as it was, so the send_key calls below see no change and leave the modifiers off.
  // Setting it to zeros here would make the first key turn them back on.
  if (modifiers_on) zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, sent_[3]);
  for (const std::uint32_t keysym : keysyms) {
    const auto keycode = keymap_.keycode(keysym);
    // Pressing a held key again would be no new press, and the release after it would end the
    // user's own hold.
    if (!keycode || std::ranges::find(held_, *keycode) != held_.end()) continue;
    send_key(*keycode, true);
    send_key(*keycode, false);
    if (auto sent = connection_.flush(); !sent) return sent;
  }
  // Forced, because sent_ still equals the tracked state and an unforced call would send nothing.
  if (modifiers_on) send_modifiers(true);
  return {};
}

// Keys go up in reverse order, so a Shift pressed first is released last. The loop avoids
// send_key, which erases from held_ and would break the iteration. The fresh XKB state drops locks
// such as Caps Lock as well. Flushing is left to the caller.
void WlrootsVirtualKeyboard::release_all() {
  for (auto keycode = held_.rbegin(); keycode != held_.rend(); ++keycode)
    zwp_virtual_keyboard_v1_key(keyboard_, input_event_time(), *keycode - evdev_offset,
                                WL_KEYBOARD_KEY_STATE_RELEASED);
  held_.clear();
  state_.reset(xkb_state_new(compiled_.get()));
  send_modifiers(true);
}

// The request carries the keycode less the offset, so 38 goes out as 30; a keycode below 8 would
// wrap.
void WlrootsVirtualKeyboard::send_key(std::uint32_t keycode, bool pressed) {
  zwp_virtual_keyboard_v1_key(keyboard_, input_event_time(), keycode - evdev_offset,
                              pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  xkb_state_update_key(state_.get(), keycode, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
  if (pressed)
    held_.push_back(keycode);
  else
    std::erase(held_, keycode);
  send_modifiers(false);
}

// Compares the depressed, latched and locked modifiers and the layout with what was last sent:
// pressing Shift alone turns {0, 0, 0, 0} into {1, 0, 0, 0}, which goes out. Passing always skips
// the comparison, for when the compositor may no longer hold what sent_ says.
void WlrootsVirtualKeyboard::send_modifiers(bool always) {
  const Modifiers now = {xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_DEPRESSED),
                         xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LATCHED),
                         xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LOCKED),
                         xkb_state_serialize_layout(state_.get(), XKB_STATE_LAYOUT_EFFECTIVE)};
  if (now == sent_ && !always) return;
  zwp_virtual_keyboard_v1_modifiers(keyboard_, now[0], now[1], now[2], now[3]);
  sent_ = now;
}

}  // namespace qx_remote_agent
