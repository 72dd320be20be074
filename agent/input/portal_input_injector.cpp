#include "agent/input/portal_input_injector.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <iostream>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "agent/capture/capture_portal.hpp"
#include "agent/capture/screen_cast_portal.hpp"
#include "agent/input/evdev_button.hpp"
#include "agent/input/layout_keys.hpp"
#include "agent/input/pointer_position.hpp"
#include "agent/input/text_keysyms.hpp"
#include "agent/input/virtual_key_keysyms.hpp"
#include "agent/input/wheel_notches.hpp"

namespace qx_remote_agent {

using qx_remote_protocol::fail;
using qx_remote_protocol::InputEvent;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

using namespace std::chrono_literals;

constexpr auto layout_limit = 2s;
// The desktop makes its virtual pointer and keyboard with their first event, which it drops, and
// programs take a new device only once they have read that the seat has it.
constexpr auto devices_settle = 300ms;
constexpr std::uint32_t vertical_axis = 0;
constexpr std::uint32_t horizontal_axis = 1;
// The levels the desktop reaches by pressing Shift or AltGr itself (GNOME); Shift+AltGr it does not.
constexpr std::uint32_t altgr_level = 2;
constexpr std::uint32_t shift_altgr_level = 3;

class PortalInputInjector final : public InputInjector {
 public:
  PortalInputInjector(std::shared_ptr<ScreenCastPortal> portal, std::unique_ptr<ScreenCapture> capture)
      : portal_(std::move(portal)), paired_capture_(std::move(capture)) {}

  ~PortalInputInjector() override { release_all(); }

  Status start() {
    // A motion by nothing and a lone Shift: harmless, and they make the devices.
    if (auto warmed = portal_->pointer_motion(0, 0); !warmed) return warmed;
    if (auto warmed = portal_->keyboard_keysym(XKB_KEY_Shift_L, true); !warmed) return warmed;
    if (auto warmed = portal_->keyboard_keysym(XKB_KEY_Shift_L, false); !warmed) return warmed;
    std::this_thread::sleep_for(devices_settle);
    // The desktop types a key symbol only from its current layout and silently drops others (GNOME).
    layout_ = wayland_layout_keys(layout_limit);
    return {};
  }

  std::unique_ptr<ScreenCapture> take_paired_capture() override { return std::move(paired_capture_); }

  Status apply(const InputEvent& event, const ScreenMonitor& monitor) override {
    return std::visit([&](const auto& value) { return handle(value, monitor); }, event.value);
  }

  void release_all() override {
    for (const std::uint32_t keysym : held_keys_) (void)portal_->keyboard_keysym(keysym, false);
    held_keys_.clear();
    for (const std::int32_t button : held_buttons_) (void)portal_->pointer_button(button, false);
    held_buttons_.clear();
    wheel_.reset();
  }

 private:
  Status handle(const InputEvent::PointerMove& move, const ScreenMonitor& monitor) {
    if (monitor.width == 0 || monitor.height == 0) return {};
    const DesktopPoint point = pointer_position(move, monitor);
    // The stream's own pixels, at the pixel's centre: an edge never rounds off the monitor.
    return portal_->pointer_motion_absolute(monitor.id, point.x - monitor.x + 0.5, point.y - monitor.y + 0.5);
  }

  Status handle(const InputEvent::Button& button, const ScreenMonitor&) {
    const auto code = static_cast<std::int32_t>(evdev_button(button.button));
    if (held_buttons_.contains(code) == button.pressed) return {};
    if (button.pressed)
      held_buttons_.insert(code);
    else
      held_buttons_.erase(code);
    return portal_->pointer_button(code, button.pressed);
  }

  Status handle(const InputEvent::Wheel& wheel, const ScreenMonitor&) {
    const WheelNotches::Notches notches = wheel_.add(wheel);
    // The portal counts down and right as positive; the controller counts right as negative.
    if (notches.y != 0)
      if (auto sent = portal_->pointer_axis_discrete(vertical_axis, notches.y); !sent) return sent;
    if (notches.x != 0) return portal_->pointer_axis_discrete(horizontal_axis, -notches.x);
    return {};
  }

  Status handle(const InputEvent::Key& key, const ScreenMonitor&) {
    const auto keysym = keysym_for_virtual_key(key.virtual_key);
    if (!keysym || !typable(*keysym)) return {};
    if (held_keys_.contains(*keysym) == key.pressed) return {};
    if (key.pressed)
      held_keys_.insert(*keysym);
    else
      held_keys_.erase(*keysym);
    return portal_->keyboard_keysym(*keysym, key.pressed);
  }

  Status handle(const InputEvent::Text& text, const ScreenMonitor&) {
    for (const std::uint32_t keysym : text_keysyms(text.text))
      if (auto typed = type(keysym); !typed) return typed;
    return {};
  }

  // One character. The desktop finds the symbol on its layout and presses Shift or AltGr where the
  // level needs them; a symbol at Shift+AltGr it would type at the wrong level, so that one goes
  // through the keys instead.
  Status type(std::uint32_t keysym) {
    const std::optional<LayoutKey> where = layout_ ? layout_->find(keysym) : std::nullopt;
    if (!layout_ || (where && where->level <= altgr_level)) {
      if (auto pressed = portal_->keyboard_keysym(keysym, true); !pressed) return pressed;
      return portal_->keyboard_keysym(keysym, false);
    }
    const auto shift = layout_->find(XKB_KEY_Shift_L);
    const auto altgr = layout_->find(XKB_KEY_ISO_Level3_Shift);
    if (!where || where->level != shift_altgr_level || !shift || !altgr) {
      tell_untypable();
      return {};
    }
    const std::uint32_t keys[] = {shift->key, altgr->key, where->key};
    for (const std::uint32_t key : keys)
      if (auto pressed = portal_->keyboard_keycode(key, true); !pressed) return pressed;
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
      if (auto released = portal_->keyboard_keycode(*key, false); !released) return released;
    return {};
  }

  // Not input.
  Status handle(const InputEvent::SelectMonitor&, const ScreenMonitor&) { return {}; }
  Status handle(const InputEvent::KeyFrameRequest&, const ScreenMonitor&) { return {}; }

  // A key of the layout; any key where the layout is not known.
  bool typable(std::uint32_t keysym) {
    if (!layout_ || layout_->find(keysym)) return true;
    tell_untypable();
    return false;
  }

  // A symbol off the layout is dropped, and said once a session: the controller's person may type a
  // whole text of them.
  void tell_untypable() {
    if (told_untypable_) return;
    told_untypable_ = true;
    std::cerr << "remote_input_dropped=characters that the desktop's keyboard layout cannot type\n";
  }

  std::shared_ptr<ScreenCastPortal> portal_;
  std::unique_ptr<ScreenCapture> paired_capture_;
  std::optional<LayoutKeys> layout_;
  std::set<std::uint32_t> held_keys_;
  std::set<std::int32_t> held_buttons_;
  WheelNotches wheel_;
  bool told_untypable_ = false;
};

}  // namespace

bool portal_input_available() {
  return ScreenCastPortal::remote_desktop_available();
}

Result<std::unique_ptr<InputInjector>> open_portal_input_injector(
    const std::filesystem::path& restore_token_file) {
  auto granted = ScreenCastPortal::start({.restore_token_file = restore_token_file, .with_input = true});
  if (!granted) return std::unexpected(std::move(granted.error()));
  auto portal = std::make_shared<ScreenCastPortal>(std::move(*granted));
  auto capture = PortalScreenCapture::connect(portal, PortalCaptureSettings{}.first_frame_limit);
  if (!capture) return std::unexpected(std::move(capture.error()));
  auto injector = std::make_unique<PortalInputInjector>(std::move(portal), std::move(*capture));
  if (auto started = injector->start(); !started)
    return fail("cannot make input devices on the desktop", std::move(started.error()));
  return injector;
}

}  // namespace qx_remote_agent
