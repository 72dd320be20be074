/*
 * Turns remote pointer, button, wheel, key and text events into XTEST requests on one X
 * connection. The connection is opened and checked first, then the keyboard map is read, and the
 * injector takes over both. Keys and characters are looked up in a local copy of that map, and a
 * symbol it lacks gets a spare keycode, so the copy, the spare slots and the server's map have to
 * change together. Held keys and buttons are recorded so that they can be released at the end.
 */
#include "agent/input/x11_input_injector.hpp"

#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "agent/input/pointer_position.hpp"
#include "agent/input/spare_keycodes.hpp"
#include "agent/input/text_keysyms.hpp"
#include "agent/input/virtual_key_keysyms.hpp"
#include "agent/input/wheel_notches.hpp"
#include "agent/input/x11_keyboard_map.hpp"

namespace qx_remote_agent {

using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::InputEvent;
using qx_remote_protocol::PointerButton;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

// How long a client may take to handle a key before its keycode may be lent to another symbol.
// Toolkits looked the symbol up within 5 to 20 ms of the key here; 100 ms left every key intact.
constexpr auto time_to_handle_a_key = std::chrono::milliseconds(100);

// The X pointer buttons, the wheel's included.
constexpr xcb_button_t left_button = 1;
constexpr xcb_button_t middle_button = 2;
constexpr xcb_button_t right_button = 3;
constexpr xcb_button_t wheel_up = 4;
constexpr xcb_button_t wheel_down = 5;
constexpr xcb_button_t wheel_left = 6;
constexpr xcb_button_t wheel_right = 7;

xcb_button_t x_button(PointerButton button) {
  switch (button) {
    case PointerButton::Left:
      return left_button;
    case PointerButton::Right:
      return right_button;
    case PointerButton::Middle:
      return middle_button;
  }
  return left_button;
}

// Core X coordinates are signed 16-bit, so a value outside that range is pinned to its edge
// instead of wrapping: 40000 becomes 32767, where a plain cast would give -25536.
std::int16_t root_coordinate(std::int32_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, std::numeric_limits<std::int16_t>::min(),
                                                            std::numeric_limits<std::int16_t>::max()));
}

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

struct XtestDisplay {
  Connection connection{nullptr, &xcb_disconnect};
  xcb_window_t root = XCB_NONE;
};

Result<XtestDisplay> connect_with_xtest(const std::string& display_name) {
  const char* environment_display = std::getenv("DISPLAY");
  const std::string name =
      !display_name.empty() ? display_name : (environment_display != nullptr ? environment_display : "");
  // A name passed in wins over DISPLAY; a DISPLAY that is set but empty ends here just like an
  // unset one.
  if (name.empty()) return fail("no X display is reachable", Error("DISPLAY is not set"));
  int screen_number = 0;
  XtestDisplay display{Connection(xcb_connect(name.c_str(), &screen_number), &xcb_disconnect)};
  xcb_connection_t* x = display.connection.get();
  // xcb_connect returns an object even when it fails, so the failure shows only here, and the
  // Connection still disconnects it.
  if (xcb_connection_has_error(x) != 0)
    return fail("no X display is reachable", Error("cannot connect to X display " + name));
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(x));
  // The screen number comes from the display name: for ":0.1" it is 1, so the loop steps once.
  // Running out of screens leaves rem at 0.
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0)
    return fail("no X display is reachable", Error("X display " + name + " has no such screen"));
  display.root = screens.data->root;
  // The reply belongs to the connection's extension cache and must not be freed.
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(x, &xcb_test_id);
  if (xtest == nullptr || xtest->present == 0)
    return fail("the X display takes no input from other programs",
                Error("X display " + name + " lacks the XTEST extension"));
  return display;
}

class X11InputInjector final : public InputInjector {
 public:
  X11InputInjector(XtestDisplay display, X11KeyboardMap map)
      : display_(std::move(display)), x_(display_.connection.get()), map_(std::move(map)) {
    spares_.follow(map_);
  }
  ~X11InputInjector() override { release_all(); }
  X11InputInjector(const X11InputInjector&) = delete;
  X11InputInjector& operator=(const X11InputInjector&) = delete;

  Status apply(const InputEvent& event, const ScreenMonitor& monitor) override {
    if (xcb_connection_has_error(x_) != 0) return display_lost();
    if (const auto* move = std::get_if<InputEvent::PointerMove>(&event.value)) {
      const DesktopPoint point = pointer_position(*move, monitor);
      fake(XCB_MOTION_NOTIFY, 0, root_coordinate(point.x), root_coordinate(point.y));
    } else if (const auto* button = std::get_if<InputEvent::Button>(&event.value)) {
      press_button(*button);
    } else if (const auto* wheel = std::get_if<InputEvent::Wheel>(&event.value)) {
      scroll(*wheel);
    } else if (const auto* key = std::get_if<InputEvent::Key>(&event.value)) {
      press_key(*key);
    } else if (const auto* text = std::get_if<InputEvent::Text>(&event.value)) {
      follow_map_changes();
      for (const std::uint32_t keysym : text_keysyms(text->text)) type(keysym);
    } else {
      return {};  // not input
    }
    if (xcb_flush(x_) <= 0) return display_lost();
    return {};
  }

  void release_all() override {
    // Two virtual keys can resolve to one keycode. Only the first entry with a keycode sends the
    // release: with entries on 38, 50 and 38, the third finds the first before it and is skipped.
    for (auto key = held_keys_.begin(); key != held_keys_.end(); ++key)
      if (std::none_of(held_keys_.begin(), key,
                       [&](const HeldKey& earlier) { return earlier.keycode == key->keycode; }))
        send_key(XCB_KEY_RELEASE, key->keycode);
    for (const xcb_button_t button : held_buttons_) fake(XCB_BUTTON_RELEASE, button);
    held_keys_.clear();
    held_buttons_.clear();
    wheel_.reset();
    // Lent keycodes are emptied after the releases, so no key loses its symbol while it is still
    // down.
    for (SpareKeycodes::Slot& slot : spares_.slots()) {
      if (slot.keysym == XCB_NO_SYMBOL) continue;
      map_.bind(x_, slot.keycode, XCB_NO_SYMBOL);
      slot.keysym = XCB_NO_SYMBOL;
    }
    // A round trip: the server may drop what it has not read yet once it sees the connection
    // close, and the injector's owner may close it right after this.
    std::free(xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr));
  }

 private:
  // The keycode is kept from the press, so that the release goes to the same one even if the map
  // has been read again since; the keysym lets shift_held recognise Shift.
  struct HeldKey {
    std::uint16_t virtual_key = 0;
    xcb_keycode_t keycode = 0;
    std::uint32_t keysym = XCB_NO_SYMBOL;
  };

  static qx_remote_protocol::Status display_lost() { return fail("the X display can no longer be reached"); }

  void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
    xcb_test_fake_input(x_, type, detail, XCB_CURRENT_TIME, display_.root, x, y, XCB_NONE);
  }

  void send_key(std::uint8_t type, xcb_keycode_t keycode) {
    fake(type, keycode);
    if (SpareKeycodes::Slot* slot = spares_.find(keycode)) slot->last_use = SpareKeycodes::Clock::now();
  }

  // held_buttons_ has each button at most once: a press adds it only when absent, and a release
  // needs it present.
  void press_button(const InputEvent::Button& button) {
    const xcb_button_t x_number = x_button(button.button);
    const auto held = std::find(held_buttons_.begin(), held_buttons_.end(), x_number);
    if (button.pressed == (held != held_buttons_.end())) return;  // already down, or not ours to release
    if (button.pressed) {
      held_buttons_.push_back(x_number);
      fake(XCB_BUTTON_PRESS, x_number);
    } else {
      held_buttons_.erase(held);
      fake(XCB_BUTTON_RELEASE, x_number);
    }
  }

  // A count of 0 clicks nothing, so the button picked for it does not matter. With y = -2, button
  // 4 is pressed and released twice.
  void scroll(const InputEvent::Wheel& wheel) {
    const WheelNotches::Notches notches = wheel_.add(wheel);
    click(notches.y < 0 ? wheel_up : wheel_down, std::abs(notches.y));
    click(notches.x < 0 ? wheel_right : wheel_left, std::abs(notches.x));
  }

  void click(xcb_button_t button, int times) {
    for (int i = 0; i < times; ++i) {
      fake(XCB_BUTTON_PRESS, button);
      fake(XCB_BUTTON_RELEASE, button);
    }
  }

  void press_key(const InputEvent::Key& key) {
    const auto held = std::find_if(held_keys_.begin(), held_keys_.end(),
                                   [&](const HeldKey& each) { return each.virtual_key == key.virtual_key; });
    if (!key.pressed) {
      if (held == held_keys_.end()) return;  // not pressed through us
      send_key(XCB_KEY_RELEASE, held->keycode);
      held_keys_.erase(held);
      return;
    }
    if (held != held_keys_.end())
      return;  // the controller's key repeat: the X server repeats held keys itself
    const std::optional<std::uint32_t> keysym = keysym_for_virtual_key(key.virtual_key);
    if (!keysym) return;
    follow_map_changes();
    const std::optional<X11KeyboardMap::Place> place = map_.find(*keysym);
    // Any column will do here, unlike in type: no Shift is added, and the modifiers are those the
    // controller holds down.
    const std::optional<xcb_keycode_t> keycode = place ? place->keycode : lend_keycode(*keysym);
    if (!keycode) return;
    // Recorded as held, so that lend_keycode does not give this keycode to another symbol before
    // its release.
    held_keys_.push_back({key.virtual_key, *keycode, *keysym});
    send_key(XCB_KEY_PRESS, *keycode);
  }

  // One character: with its own key when the map has it unshifted, with Shift around it when
  // shifted (Shift the controller holds counts), otherwise with a lent keycode, which gives the
  // symbol whatever modifiers are down.
  void type(std::uint32_t keysym) {
    const bool shift_down = shift_held();
    const std::optional<X11KeyboardMap::Place> place = map_.find(keysym);
    bool on_map = false;
    std::optional<xcb_keycode_t> shift;  // pressed around the key
    // An unshifted symbol cannot use its own key while Shift is down, since the key would give the
    // shifted one: "a" then goes through a lent keycode.
    if (place && place->column == 0) {
      on_map = !shift_down;
    } else if (place && place->column == 1) {
      const std::optional<X11KeyboardMap::Place> shift_key = map_.find(XKB_KEY_Shift_L);
      // With no Shift held, "A" in column 1 becomes Shift down, key down, key up, Shift up. If the
      // map has no plain Shift_L key, on_map stays false and a keycode is lent.
      if (!shift_down && shift_key && shift_key->column == 0) shift = shift_key->keycode;
      on_map = shift_down || shift;
    }
    const std::optional<xcb_keycode_t> keycode = on_map ? place->keycode : lend_keycode(keysym);
    if (!keycode) return;
    if (shift) send_key(XCB_KEY_PRESS, *shift);
    send_key(XCB_KEY_PRESS, *keycode);
    send_key(XCB_KEY_RELEASE, *keycode);
    if (shift) send_key(XCB_KEY_RELEASE, *shift);
  }

  // Knows only the Shift keys pressed through this injector, not one held on the desktop's own
  // keyboard.
  bool shift_held() const {
    return std::any_of(held_keys_.begin(), held_keys_.end(), [](const HeldKey& key) {
      return key.keysym == XKB_KEY_Shift_L || key.keysym == XKB_KEY_Shift_R;
    });
  }

  // A keycode that gives `keysym`, lent from the spare ones; none when every spare one is held.
  std::optional<xcb_keycode_t> lend_keycode(std::uint32_t keysym) {
    if (SpareKeycodes::Slot* slot = spares_.lent_to(keysym)) return slot->keycode;
    SpareKeycodes::Slot* slot = spares_.next([this](xcb_keycode_t keycode) {
      return std::any_of(held_keys_.begin(), held_keys_.end(),
                         [&](const HeldKey& key) { return key.keycode == keycode; });
    });
    if (slot == nullptr) return std::nullopt;
    if (slot->keysym != XCB_NO_SYMBOL) {
      // Its last key may still be waiting in a client that will look the symbol up.
      const auto handled = slot->last_use + time_to_handle_a_key;
      if (SpareKeycodes::Clock::now() < handled) {
        // The queued key events must reach the server before the pause, or clients could not
        // handle them during it. If the last use was 30 ms ago, the sleep takes about the
        // remaining 70 ms.
        xcb_flush(x_);
        std::this_thread::sleep_until(handled);
      }
    }
    map_.bind(x_, slot->keycode, keysym);
    slot->keysym = keysym;
    return slot->keycode;
  }

  // Reads the keyboard map again when another client changed it (a new layout, say). The changes
  // this injector makes come back as one spare keycode each and are already in the copy.
  void follow_map_changes() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(x_)) {
      // The top bit of response_type only marks events sent by another client, so it is masked
      // off.
      if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY) {
        const auto* notify = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
        // A change of one keycode that is a spare counts as this injector's own, as bind changes
        // exactly one. Everything else, such as a layout that replaces 248 keycodes at once, calls
        // for a new read.
        if (notify->request == XCB_MAPPING_KEYBOARD &&
            (notify->count != 1 || spares_.find(notify->first_keycode) == nullptr))
          map_changed_elsewhere_ = true;
      }
      std::free(event);
    }
    if (!map_changed_elsewhere_) return;
    Result<X11KeyboardMap> map = X11KeyboardMap::read(x_);
    if (!map) return;  // the connection is gone: the flush that ends the event says so
    map_ = std::move(*map);
    spares_.follow(map_);
    // Cleared only after a successful read, so a failed one is tried again at the next key or
    // text.
    map_changed_elsewhere_ = false;
  }

  // Declared before x_ and map_, since x_ is taken from the connection after it has moved in here.
  XtestDisplay display_;
  xcb_connection_t* x_;
  X11KeyboardMap map_;
  bool map_changed_elsewhere_ = false;
  SpareKeycodes spares_;
  std::vector<HeldKey> held_keys_;
  std::vector<xcb_button_t> held_buttons_;
  WheelNotches wheel_;
};

}  // namespace

Result<std::unique_ptr<InputInjector>> open_x11_input_injector(const std::string& display_name) {
  Result<XtestDisplay> display = connect_with_xtest(display_name);
  if (!display) return std::unexpected(std::move(display.error()));
  Result<X11KeyboardMap> map = X11KeyboardMap::read(display->connection.get());
  if (!map) return std::unexpected(std::move(map.error()));
  return std::make_unique<X11InputInjector>(std::move(*display), std::move(*map));
}

// Opens a connection of its own and closes it again on return; the keyboard map is not read.
bool x11_input_available(const std::string& display_name) {
  return connect_with_xtest(display_name).has_value();
}

}  // namespace qx_remote_agent
