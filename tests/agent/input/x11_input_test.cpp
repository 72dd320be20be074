/*
 * Applies input events through the X11 injector to an Xvfb server and compares them with what
 * another client of that server records. Each fixture test has its own server, recorder and
 * injector, so no key, button or map change carries over. Small helpers build the events; a test
 * applies them, then takes the recorded ones in order, and each take goes on where the last one
 * ended. Symbols missing from the keyboard map are typed by changing that map for a while, so the
 * tests also check that it is put back.
 */
#include "agent/input/x11_input_injector.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "agent/capture/capture_x11.hpp"
#include "tests/support/x11_input_recorder.hpp"
#include "tests/support/xvfb_display.hpp"

namespace qx_remote_agent {
namespace {

using qx_remote_protocol::InputEvent;
using qx_remote_protocol::PointerButton;
using qx_remote_test::X11RecordedInput;
using Kind = X11RecordedInput::Kind;

// Windows virtual-key codes the cases press.
constexpr std::uint16_t vk_shift = 0x10, vk_control = 0x11, vk_return = 0x0D, vk_right_alt = 0xA5,
                        vk_f13 = 0x7C, vk_oem_102 = 0xE2, vk_1 = 0x31, vk_a = 0x41, vk_c = 0x43;

InputEvent key(std::uint16_t virtual_key, bool pressed) {
  return {InputEvent::Key{virtual_key, pressed}};
}
InputEvent button(PointerButton which, bool pressed) {
  return {InputEvent::Button{which, pressed}};
}
// Positive y scrolls down and positive x scrolls left, with four units to a notch, as the cases
// below show.
InputEvent wheel(std::int16_t x, std::int16_t y) {
  return {InputEvent::Wheel{x, y}};
}
InputEvent text(std::string characters) {
  return {InputEvent::Text{std::move(characters)}};
}

class X11InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.running());
    // The monitors have different sizes and offsets, and rows 480 to 599 below QX-LEFT belong to
    // none of them. A position worked out from the whole screen or from the wrong monitor would
    // miss the expected pixels.
    ASSERT_TRUE(display_.set_monitors({{"QX-LEFT", 0, 0, 640, 480, false},
                                       {"QX-MAIN", 640, 0, 800, 600, true},
                                       {"QX-LOW", 0, 600, 320, 240, false}}));
    recorder_ = std::make_unique<qx_remote_test::X11InputRecorder>(display_.name());
    ASSERT_TRUE(recorder_->ready());
    // Read before the injector opens, so the comparison at the end of a session also covers
    // changes made while opening.
    initial_map_ = qx_remote_test::x11_input_state(display_.name()).keyboard_map;
    ASSERT_TRUE(x11_input_available(display_.name()));
    auto injector = open_x11_input_injector(display_.name());
    ASSERT_TRUE(injector.has_value()) << injector.error().to_string();
    injector_ = std::move(*injector);
  }

  // Stops at the first event the injector refuses, but the calling test goes on. The empty default
  // monitor is enough for events that carry no position.
  void apply(const std::vector<InputEvent>& events, const ScreenMonitor& monitor = {}) {
    for (const InputEvent& event : events) {
      const auto applied = injector_->apply(event, monitor);
      ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
    }
  }

  // Declared first and so destroyed last: the injector and then the recorder go while the server
  // still runs, and the injector can still release keys and restore the map.
  qx_remote_test::XvfbDisplay display_{"1600x1000x24"};
  std::unique_ptr<qx_remote_test::X11InputRecorder> recorder_;
  std::vector<xcb_keysym_t> initial_map_;
  std::unique_ptr<InputInjector> injector_;
};

TEST_F(X11InputTest, PointerLandsOnTheEdgePixelsOfEachMonitor) {
  X11ScreenCapture capture(display_.name());
  const auto monitors = capture.list_monitors();
  ASSERT_TRUE(monitors.has_value());
  ASSERT_EQ(monitors->size(), 3u);
  std::vector<std::pair<int, int>> expected;
  for (const ScreenMonitor& monitor : *monitors) {
    // The last column inside the monitor, hence the - 1: for QX-MAIN 640 + 800 - 1 = 1439, and its
    // last row is 0 + 600 - 1 = 599.
    const int right = monitor.x + static_cast<int>(monitor.width) - 1;
    const int bottom = monitor.y + static_cast<int>(monitor.height) - 1;
    // Goes round the corners, so each move changes the position, also from one monitor to the
    // next. Three monitors with four corners give twelve motions to wait for.
    for (const auto& [move, pixel] :
         {std::pair{InputEvent::PointerMove{0, 0}, std::pair{monitor.x, monitor.y}},
          {InputEvent::PointerMove{65535, 0}, {right, monitor.y}},
          {InputEvent::PointerMove{65535, 65535}, {right, bottom}},
          {InputEvent::PointerMove{0, 65535}, {monitor.x, bottom}}}) {
      apply({InputEvent{move}}, monitor);
      expected.push_back(pixel);
    }
  }
  std::vector<std::pair<int, int>> landed;
  for (const X11RecordedInput& event : recorder_->take(expected.size()))
    if (event.kind == Kind::Motion) landed.emplace_back(event.x, event.y);
  EXPECT_EQ(landed, expected);
}

TEST_F(X11InputTest, ButtonsAndWheelNotchesArriveAsXButtons) {
  struct Case {
    std::vector<InputEvent> events;
    std::vector<std::uint8_t> clicked;  // X buttons, each pressed and released
  };
  // In X, buttons 1, 2 and 3 are left, middle and right, and 4 to 7 are the wheel directions. The
  // cases build on one another, as the wheel's remainder is carried along: 2 + 3 = 5 gives one
  // notch and leaves 1, then 1 + 3 = 4 gives another and leaves 0. The last case would fail to
  // give its notch if -3 and 3 had left a positive rest.
  const Case cases[] = {
      {{button(PointerButton::Left, false)}, {}},  // a release of a button not pressed here is dropped
      {{button(PointerButton::Left, true), button(PointerButton::Left, false)}, {1}},
      {{button(PointerButton::Right, true), button(PointerButton::Right, false)}, {3}},
      {{button(PointerButton::Middle, true), button(PointerButton::Middle, false)}, {2}},
      {{wheel(0, -4)}, {4}},              // up
      {{wheel(0, 8)}, {5, 5}},            // down, two notches
      {{wheel(-4, 0)}, {7}},              // right
      {{wheel(4, 0)}, {6}},               // left
      {{wheel(0, 2), wheel(0, 3)}, {5}},  // parts of a notch add up, and the rest is kept...
      {{wheel(0, 3)}, {5}},               // ...for the next event
      {{wheel(0, -3), wheel(0, 3)}, {}},  // and opposite parts cancel
      {{wheel(0, -4)}, {4}},
  };
  // Everything is applied before anything is read, because a case that expects no event has
  // nothing to wait for. An event it did cause would shift the recorded list against the expected
  // one.
  for (const Case& each : cases) apply(each.events);
  std::vector<std::pair<Kind, std::uint8_t>> expected;
  // A click is a press and a release, so {5, 5} becomes press, release, press, release, in that
  // order.
  for (const Case& each : cases)
    for (const std::uint8_t x_button : each.clicked)
      expected.insert(expected.end(), {{Kind::ButtonPress, x_button}, {Kind::ButtonRelease, x_button}});
  std::vector<std::pair<Kind, std::uint8_t>> recorded;
  for (const X11RecordedInput& event : recorder_->take(expected.size()))
    recorded.emplace_back(event.kind, event.detail);
  EXPECT_EQ(recorded, expected);
}

TEST_F(X11InputTest, KeysGiveTheSymbolsOfTheirVirtualKeys) {
  struct Case {
    std::vector<InputEvent> events;
    std::vector<std::uint32_t> pressed;  // the symbols the client sees pressed
    std::string typed;
    std::uint16_t modifiers = 0;  // down when the last key went down
  };
  // Repeated presses of a held key must reach the server as one: the case that presses a twice
  // expects a single symbol. Each case releases what it pressed, so the next starts with no
  // modifier down.
  const Case cases[] = {
      {{key(vk_a, true), key(vk_a, false)}, {XKB_KEY_a}, "a"},
      {{key(vk_shift, true), key(vk_a, true), key(vk_a, false), key(vk_shift, false)},
       {XKB_KEY_Shift_L, XKB_KEY_A},
       "A",
       XCB_MOD_MASK_SHIFT},
      {{key(vk_shift, true), key(vk_1, true), key(vk_1, false), key(vk_shift, false)},
       {XKB_KEY_Shift_L, XKB_KEY_exclam},
       "!",
       XCB_MOD_MASK_SHIFT},
      {{key(vk_control, true), key(vk_c, true), key(vk_c, false), key(vk_control, false)},
       {XKB_KEY_Control_L, XKB_KEY_c},
       "c",
       XCB_MOD_MASK_CONTROL},
      // The controller's key repeat: the X server repeats held keys itself.
      {{key(vk_a, true), key(vk_a, true), key(vk_a, false)}, {XKB_KEY_a}, "a"},
      {{key(vk_return, true), key(vk_return, false)}, {XKB_KEY_Return}, "\r"},
      {{key(vk_oem_102, true), key(vk_oem_102, false)}, {XKB_KEY_less}, "<"},
      {{key(vk_right_alt, true), key(vk_right_alt, false)}, {XKB_KEY_ISO_Level3_Shift}, ""},
      {{key(vk_f13, true), key(vk_f13, false)}, {XKB_KEY_F13}, ""},  // not on the map: a lent keycode
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(::testing::PrintToString(each.pressed));
    apply(each.events);
    // Two events for each expected symbol, so Shift with A takes four. An event too many would
    // stay behind and upset the next case.
    const auto recorded = recorder_->take(each.pressed.size() * 2);
    std::vector<std::uint32_t> pressed;
    std::uint16_t modifiers = 0;
    for (const X11RecordedInput& event : recorded) {
      if (event.kind != Kind::KeyPress) continue;
      pressed.push_back(event.keysym);
      // Overwritten by each press, so the last one counts. X reports the modifiers as they were
      // just before the event: Shift's own press shows none, the A after it shows Shift. That is
      // why the lone right Alt expects 0.
      modifiers = event.state;
    }
    EXPECT_EQ(pressed, each.pressed);
    EXPECT_EQ(modifiers, each.modifiers);
    EXPECT_EQ(qx_remote_test::typed_text(recorded), each.typed);
    // Every key went up again, on the keycode it went down on.
    std::vector<std::uint8_t> down;
    // A release on another keycode than the press removes nothing, and the press stays in `down`
    // and fails the check. This matters for a lent keycode, which must not be given up while its
    // key is held.
    for (const X11RecordedInput& event : recorded) {
      if (event.kind == Kind::KeyPress) down.push_back(event.detail);
      if (event.kind == Kind::KeyRelease) std::erase(down, event.detail);
    }
    EXPECT_TRUE(down.empty());
  }
}

TEST_F(X11InputTest, TextArrivesAsTheseCharacters) {
  // The line break \r\n counts as one Return, not two, so "a\tb\r\nc\nd" comes out with two \r in
  // all.
  const std::pair<std::string, std::string> cases[] = {
      {"é€😀ß", "é€😀ß"},                              // none of them on the map
      {"Hello, World! ~{x}", "Hello, World! ~{x}"},  // shifted and unshifted
      {"a\tb\r\nc\nd", "a\tb\rc\rd"},                // Tab, and each line break as Return
      {"αβγδεζηθικλμνξοπρστυφχψωабвгдеж", "αβγδεζηθικλμνξοπρστυφχψωабвгдеж"},  // more than the spare keycodes
  };
  for (const auto& [characters, typed] : cases) {
    SCOPED_TRACE(characters);
    apply({text(characters)});
    // Waits for text instead of a number of events, since shifted characters may need extra key
    // events. Both sizes are in UTF-8 bytes, 11 for "é€😀ß". With >= a wrong text that is longer
    // also ends the wait and is shown by the comparison.
    const auto recorded = recorder_->take_until([&](const std::vector<X11RecordedInput>& events) {
      return qx_remote_test::typed_text(events).size() >= typed.size();
    });
    EXPECT_EQ(qx_remote_test::typed_text(recorded), typed);
  }
}

TEST_F(X11InputTest, FollowsAKeyboardMapAnotherClientChanged) {
  // Another client swaps the keys of a and z, as a new layout would.
  const std::vector<xcb_keysym_t> before = qx_remote_test::x11_input_state(display_.name()).keyboard_map;
  xcb_connection_t* x = xcb_connect(display_.name().c_str(), nullptr);
  const xcb_setup_t* setup = xcb_get_setup(x);
  // The map is a flat table with one row of symbols for each keycode from min to max. With
  // keycodes 8 to 255 that is 248 rows, so 1736 entries would mean 7 columns.
  const std::size_t columns = before.size() / (setup->max_keycode - setup->min_keycode + 1u);
  // Finds the first row that holds the symbol. The symbol must be on the map; otherwise the result
  // is a row past the end.
  const auto row_of = [&](xcb_keysym_t keysym) {
    const auto at = std::find(before.begin(), before.end(), keysym);
    return static_cast<std::size_t>(at - before.begin()) / columns;
  };
  const std::size_t a_row = row_of(XKB_KEY_a), z_row = row_of(XKB_KEY_z);
  std::vector<xcb_keysym_t> swapped = before;
  // Swaps whole rows, so the capitals move along with the small letters.
  std::swap_ranges(swapped.begin() + a_row * columns, swapped.begin() + (a_row + 1) * columns,
                   swapped.begin() + z_row * columns);
  // The check waits for the server's answer, so the new map is in force before the injector
  // presses anything. It returns null on success, or an error the caller has to free; free accepts
  // null as well.
  xcb_generic_error_t* error =
      xcb_request_check(x, xcb_change_keyboard_mapping_checked(
                               x, static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1),
                               setup->min_keycode, static_cast<std::uint8_t>(columns), swapped.data()));
  EXPECT_EQ(error, nullptr);
  std::free(error);
  xcb_disconnect(x);

  apply({key(vk_a, true), key(vk_a, false), text("za")});
  // Three characters with a press and a release each. An injector still using the old map would
  // hit the swapped keys and type "zaz".
  const auto recorded = recorder_->take(6);
  EXPECT_EQ(qx_remote_test::typed_text(recorded), "aza");
}

// How a session ends: the controller's injector told to let go, or simply destroyed.
class X11InputEndTest : public X11InputTest, public ::testing::WithParamInterface<bool> {};

// Holds ordinary keys, a key on a lent keycode and two buttons, and types a character the map
// lacks, then ends the session in one of two ways. Either way the server must be left with nothing
// down and its first map.
TEST_P(X11InputEndTest, LeavesNoKeyOrButtonDownAndTheKeyboardMapAsItWas) {
  const bool release_all = GetParam();
  apply({key(vk_control, true), key(vk_shift, true), key(vk_f13, true), key(vk_a, true),
         button(PointerButton::Left, true), button(PointerButton::Middle, true), text("é")});
  const auto pressed = recorder_->take(8);  // four keys and two buttons down, é typed
  ASSERT_EQ(pressed.size(), 8u);
  // Makes sure the injector has changed the map by now; without that, finding the first map at the
  // end would prove nothing.
  ASSERT_NE(qx_remote_test::x11_input_state(display_.name()).keyboard_map, initial_map_);
  if (release_all) {
    injector_->release_all();
    injector_->release_all();
  } else {
    injector_.reset();
  }
  // Six releases for four keys and two buttons; é was already let go while it was typed.
  const auto released = recorder_->take(6);
  ASSERT_EQ(released.size(), 6u);
  EXPECT_TRUE(std::all_of(released.begin(), released.end(), [](const X11RecordedInput& event) {
    return event.kind == Kind::KeyRelease || event.kind == Kind::ButtonRelease;
  }));

  // The server sees the releases and map changes only once it has read them; ask until it has.
  qx_remote_test::X11InputState after;
  // Tries for about two seconds, 100 times 20 ms, and stops once all three conditions hold. After
  // that the separate checks below tell which one did not.
  for (int attempt = 0; attempt < 100; ++attempt) {
    after = qx_remote_test::x11_input_state(display_.name());
    if (!after.any_key_down && after.pointer_state == 0 && after.keyboard_map == initial_map_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(after.any_key_down);
  EXPECT_EQ(after.pointer_state, 0);
  EXPECT_EQ(after.keyboard_map, initial_map_);

  if (release_all) {  // a second release_all let go of nothing more, and the injector still works
    // é needs a lent keycode again, now that release_all has put the first map back.
    apply({text("é")});
    const auto typed = recorder_->take(2);
    EXPECT_EQ(qx_remote_test::typed_text(typed), "é");
  }
}

INSTANTIATE_TEST_SUITE_P(X11Input, X11InputEndTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ReleaseAll" : "Destroyed"; });

// Covers two failures: no server to connect to, and a server that can be reached but was started
// without XTEST. The availability check and the opening have to agree, and each message must name
// its cause.
TEST(X11InputOpen, FailsWithoutADisplayOrWithoutXtest) {
  qx_remote_test::XvfbDisplay without_xtest("640x480x24", {"-extension", "XTEST"});
  ASSERT_TRUE(without_xtest.running());
  const std::pair<std::string, std::string> cases[] = {
      {":4711", "no X display is reachable: cannot connect to X display :4711"},
      {without_xtest.name(), "the X display takes no input from other programs: X display " +
                                 without_xtest.name() + " lacks the XTEST extension"},
  };
  for (const auto& [display, message] : cases) {
    EXPECT_FALSE(x11_input_available(display)) << display;
    const auto injector = open_x11_input_injector(display);
    ASSERT_FALSE(injector.has_value()) << display;
    EXPECT_EQ(injector.error().to_string(), message);
  }
}

}  // namespace
}  // namespace qx_remote_agent
