// The live view's sizing, toolbar rules and input conversion, without a window.
#include <SDL2/SDL_keycode.h>
#include <gtest/gtest.h>

#include "controller/desktop/state/forwarded_keys.hpp"
#include "controller/desktop/state/live_view.hpp"
#include "tests/controller/desktop/state/desktop_app_fixture.hpp"

namespace {

using namespace qx_remote_test;
using qx_remote_protocol::InputEvent;
using qx_remote_protocol::PointerButton;

// Checks the arithmetic and rules behind the live view: how large the picture is drawn, how raw
// window input becomes InputEvents for the target, and what the toolbar offers. The input tests
// set permission and focus on the state, hand a frame's raw events to handle_remote_events and
// read back what was queued. Reading empties the queue and unwraps each command as SendInput;
// another kind of command makes the read throw and the test fail. Focus and held keys live in the
// state and last from one call to the next.
std::vector<InputEvent> sent_inputs(AppFixture& f) {
  std::vector<InputEvent> events;
  for (auto& command : f.sent()) events.push_back(std::get<command::SendInput>(command).event);
  return events;
}

TEST(PictureSizing, FitZoomAndPhysicalPixels) {
  struct Case {
    const char* name;
    std::uint64_t width, height;
    Size area;
    bool fit;
    float zoom, pixels_per_point;
    Size expected;
  };
  // Fit takes the smaller ratio: 1920×1080 in 960×600 gives 0.5 and about 0.56, so the picture
  // becomes 960×540. An area with a zero side falls back to the picture's own size. Without fit
  // the zoom is held between 0.25 and 2, so 0.1 turns 800 into 200. A pixel density of 0 counts as
  // 1, and a frame of width 0 must not cause a division by zero.
  const Case cases[] = {
      {"fit scales down", 1920, 1080, {960, 600}, true, 1.0F, 1.0F, {960, 540}},
      {"fit scales up", 640, 360, {960, 600}, true, 1.0F, 1.0F, {960, 540}},
      {"fit without area", 1920, 1080, {0, 600}, true, 1.0F, 1.0F, {1920, 1080}},
      {"100% at 2 px/pt", 1920, 1080, {960, 600}, false, 1.0F, 2.0F, {960, 540}},
      {"zoom clamped low", 800, 600, {960, 600}, false, 0.1F, 1.0F, {200, 150}},
      {"zoom clamped high", 800, 600, {960, 600}, false, 3.0F, 1.0F, {1600, 1200}},
      {"no pixel density", 800, 600, {960, 600}, false, 1.0F, 0.0F, {800, 600}},
      {"empty frame", 0, 1080, {960, 600}, true, 1.0F, 1.0F, {0, 1080}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(picture_size(c.width, c.height, c.area, c.fit, c.zoom, c.pixels_per_point), c.expected)
        << c.name;

  const Rect shown = centred({100, 50}, {960, 600}, {960, 540});
  EXPECT_EQ(shown.min.y - 50, 30);
  EXPECT_EQ(650 - shown.max.y, 30);
  EXPECT_EQ(picture_area_height(700), 664);
  // A height of 700 loses 36 to give 664. The same sum would leave 64 of 100, so a minimum of 220
  // applies instead.
  EXPECT_EQ(picture_area_height(100), 220);
}

TEST(PictureSizing, ZoomButtonsStopAtQuarterAndDouble) {
  AppFixture f;
  // Pressing a zoom button also switches fit off, as the chosen zoom would otherwise have no
  // effect.
  for (int i = 0; i < 5; ++i) zoom_out(f.app);
  EXPECT_EQ(f.app.zoom, 0.25F);
  EXPECT_EQ(zoom_percent(f.app.zoom), "25%");
  EXPECT_FALSE(f.app.fit_to_window);
  zoom_to_100(f.app);
  for (int i = 0; i < 5; ++i) zoom_in(f.app);
  EXPECT_EQ(f.app.zoom, 2.0F);
  EXPECT_EQ(zoom_percent(f.app.zoom), "200%");
}

TEST(InputConversion, CoordinatesWheelAndKeys) {
  EXPECT_EQ(normalise_coordinate(10, 10, 200), 0);
  EXPECT_EQ(normalise_coordinate(210, 10, 200), 65535);
  // The arguments are position, start and length. Halfway gives 32767.5, which rounds up to 32768;
  // positions outside the range are held at 0 and 65535.
  EXPECT_EQ(normalise_coordinate(110, 10, 200), 32768);
  EXPECT_EQ(normalise_coordinate(5, 10, 200), 0);
  EXPECT_EQ(normalise_coordinate(400, 10, 200), 65535);

  // One unit is 4 with the sign turned: -2.5 gives 10, and 0.1 gives -0.4, which rounds to 0. Huge
  // values stop at the ends of the signed 16-bit range instead of wrapping.
  EXPECT_EQ(remote_wheel_delta(1.0F), -4);
  EXPECT_EQ(remote_wheel_delta(-2.5F), 10);
  EXPECT_EQ(remote_wheel_delta(0.1F), 0);
  EXPECT_EQ(remote_wheel_delta(-1e9F), 32767);
  EXPECT_EQ(remote_wheel_delta(1e9F), -32768);
}

TEST(InputConversion, KeysAsVirtualKeyCodes) {
  struct Case {
    SDL_Keycode key;
    std::optional<ForwardedKey> forwarded;
  };
  // The flag is true for keys that also produce text, such as letters, digits and the slash;
  // pressed plainly, they are left to the text event. Enter, arrows and modifiers have it false
  // and go as keys. No value means the key is not forwarded.
  const Case cases[] = {
      {SDLK_RETURN, ForwardedKey{0x0D, false}},   {SDLK_PAGEDOWN, ForwardedKey{0x22, false}},
      {SDLK_LEFT, ForwardedKey{0x25, false}},     {SDLK_F1, ForwardedKey{0x70, false}},
      {SDLK_F24, ForwardedKey{0x87, false}},      {SDLK_LCTRL, ForwardedKey{0xA2, false}},
      {SDLK_RALT, ForwardedKey{0xA5, false}},     {SDLK_LGUI, ForwardedKey{0x5B, false}},
      {SDLK_a, ForwardedKey{0x41, true}},         {SDLK_z, ForwardedKey{0x5A, true}},
      {SDLK_0, ForwardedKey{0x30, true}},         {SDLK_KP_0, ForwardedKey{0x60, true}},
      {SDLK_KP_ENTER, ForwardedKey{0x0D, false}}, {SDLK_SLASH, ForwardedKey{0xBF, true}},
      {SDLK_SPACE, ForwardedKey{0x20, true}},     {SDLK_CAPSLOCK, std::nullopt},
      {SDLK_NUMLOCKCLEAR, std::nullopt},          {0xFC /* ü on a German layout */, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(forwarded_key(c.key), c.forwarded) << c.key;
}

TEST(InputConversion, TextGoesInChunksOf64Characters) {
  std::string text;
  for (int i = 0; i < 150; ++i) text += (i % 2 == 0) ? "é" : "x";
  const auto chunks = text_chunks(text);
  ASSERT_EQ(chunks.size(), 3U);
  // The first 64 characters are 32 of two bytes and 32 of one, so 96 bytes; the last 22 are 11 of
  // either, so 33. Counting characters keeps a two-byte one from being cut in half.
  EXPECT_EQ(chunks[0].size(), 96U);  // 64 characters, half of them two bytes long
  EXPECT_EQ(chunks[2].size(), 33U);  // 22 characters

  std::string with_nul(64, 'a');
  // The length is given because the constructor would otherwise stop at the zero byte. The whole
  // second chunk is dropped, b and c included.
  with_nul += std::string("b\0c", 3);
  EXPECT_EQ(text_chunks(with_nul), std::vector<std::string>{std::string(64, 'a')})
      << "the chunk with U+0000 is dropped";
  EXPECT_TRUE(text_chunks("\xff\xfe").empty());
  EXPECT_TRUE(text_chunks("").empty());
}

const Rect picture{{100, 100}, {300, 200}};

TEST(RemoteEvents, PointerButtonsWheelKeysAndTextWhenGranted) {
  AppFixture f;
  f.app.input_granted = true;
  f.app.picture_focused = true;
  std::string long_text(150, 'k');
  const std::vector<RawInput> inputs = {
      raw_input::PointerMove{{100, 100}},
      raw_input::PointerMove{{300, 200}},  // only the newest move before the next event goes
      raw_input::PointerMove{{301, 150}},  // outside: nothing
      raw_input::PointerButton{PointerButton::Right, true, {200, 150}},
      raw_input::PointerButton{std::nullopt, true, {200, 150}},  // a side button
      raw_input::Wheel{0.0F, 1.0F},
      raw_input::Wheel{0.1F, 0.1F},  // both round to 0
      raw_input::Key{SDLK_RETURN, true, false},
      raw_input::Text{long_text},
      raw_input::PointerMove{{200, 200}},  // the frame's last move goes at its end
  };
  // The press at (200, 150) is halfway in both directions, so its own position, 32768 each way,
  // takes the place of the waiting moves. The 150 characters go as 64, 64 and 22, and the move
  // left over at the end lies on the bottom edge, 65535.
  handle_remote_events(f.app, inputs, std::nullopt, picture);
  const std::vector<InputEvent> expected = {
      {InputEvent::PointerMove{32768, 32768}},
      {InputEvent::Button{PointerButton::Right, true}},
      {InputEvent::Wheel{0, -4}},
      {InputEvent::Key{0x0D, true}},
      {InputEvent::Text{std::string(64, 'k')}},
      {InputEvent::Text{std::string(64, 'k')}},
      {InputEvent::Text{std::string(22, 'k')}},
      {InputEvent::PointerMove{32768, 65535}},
  };
  EXPECT_EQ(sent_inputs(f), expected);
}

// Ctrl+C, Shift+arrows and Shift-clicks reach the target as the keys and clicks they are; typing
// goes as text only, never twice.
TEST(RemoteEvents, ModifiersAndShortcutsGoAsKeysAndTypingAsText) {
  AppFixture f;
  f.app.input_granted = true;
  f.app.picture_focused = true;
  // The third value of a key marks a shortcut. With it, c goes as a key; without it, a is held
  // back and its text is sent instead. The release of a is dropped too, since no press was
  // forwarded, while the release of c goes although the flag is false by then.
  const std::vector<RawInput> inputs = {
      raw_input::Key{SDLK_LCTRL, true, false},
      raw_input::Key{SDLK_c, true, true},
      raw_input::Key{SDLK_LCTRL, false, true},
      raw_input::Key{SDLK_c, false, false},  // released after Ctrl: still the shortcut's key
      raw_input::Key{SDLK_LSHIFT, true, false},
      raw_input::Key{SDLK_RIGHT, true, false},
      raw_input::Key{SDLK_RIGHT, false, false},
      raw_input::PointerButton{PointerButton::Left, true, {100, 100}},
      raw_input::Key{SDLK_a, true, false},  // typing: its text follows
      raw_input::Text{"A", false},
      raw_input::Key{SDLK_a, false, false},
      raw_input::Key{SDLK_LSHIFT, false, false},
  };
  handle_remote_events(f.app, inputs, std::nullopt, picture);
  const std::vector<InputEvent> expected = {
      {InputEvent::Key{0xA2, true}},
      {InputEvent::Key{0x43, true}},
      {InputEvent::Key{0xA2, false}},
      {InputEvent::Key{0x43, false}},
      {InputEvent::Key{0xA0, true}},
      {InputEvent::Key{0x27, true}},
      {InputEvent::Key{0x27, false}},
      {InputEvent::PointerMove{0, 0}},
      {InputEvent::Button{PointerButton::Left, true}},
      {InputEvent::Text{"A"}},
      {InputEvent::Key{0xA0, false}},
  };
  EXPECT_EQ(sent_inputs(f), expected);
  // Keys pressed on the target are remembered until they are released; one left in here would stay
  // held down over there.
  EXPECT_TRUE(f.app.remote_keys_down.empty());
}

// A key held when the picture loses the keyboard is still released on the target.
TEST(RemoteEvents, ReleasesFollowTheirPressesWithoutFocus) {
  AppFixture f;
  f.app.input_granted = true;
  f.app.picture_focused = true;
  handle_remote_events(f.app, std::vector<RawInput>{raw_input::Key{SDLK_LALT, true, false}}, std::nullopt,
                       picture);
  // The second call relies on the state remembering Alt from the first. Tab is pressed without
  // focus, so neither its press nor its release is sent.
  f.app.picture_focused = false;
  handle_remote_events(
      f.app,
      std::vector<RawInput>{raw_input::Key{SDLK_TAB, true, true}, raw_input::Key{SDLK_LALT, false, true},
                            raw_input::Key{SDLK_TAB, false, true}},
      std::nullopt, picture);
  EXPECT_EQ(sent_inputs(f),
            (std::vector<InputEvent>{{InputEvent::Key{0xA4, true}}, {InputEvent::Key{0xA4, false}}}));
}

TEST(RemoteEvents, WheelFollowsThePointerAndKeysNeedFocus) {
  AppFixture f;
  f.app.input_granted = true;
  const std::vector<RawInput> inputs = {
      raw_input::Wheel{0.0F, -1.0F},  // pointer still outside
      raw_input::Key{SDLK_TAB, true, false},
      raw_input::Text{"hi"},
  };
  // Focus is off here, so Tab and the text are dropped, and (50, 50) lies outside the picture, so
  // the wheel is too. The next call moves the pointer inside, and the wheel goes through without
  // focus.
  handle_remote_events(f.app, inputs, Point{50, 50}, picture);
  EXPECT_TRUE(sent_inputs(f).empty());
  handle_remote_events(f.app, std::vector<RawInput>{raw_input::Wheel{0.0F, -1.0F}}, Point{150, 150}, picture);
  EXPECT_EQ(sent_inputs(f), (std::vector<InputEvent>{{InputEvent::Wheel{0, 4}}}));
}

TEST(RemoteEvents, NothingWithoutPermissionButAClickStillTakesFocus) {
  AppFixture f;
  const std::vector<RawInput> inputs = {raw_input::PointerButton{PointerButton::Left, true, {150, 150}},
                                        raw_input::Text{"x"}};
  // The click is a local matter, so it takes focus without the target's permission; the events
  // themselves still need it.
  update_picture_focus(f.app, true, Point{150, 150}, picture);
  handle_remote_events(f.app, inputs, Point{150, 150}, picture);
  EXPECT_TRUE(f.app.picture_focused);
  EXPECT_TRUE(f.sent().empty());

  AppFixture g;
  update_picture_focus(g.app, true, Point{99, 150}, picture);
  EXPECT_FALSE(g.app.picture_focused) << "the backdrop beside the picture does not take focus";
}

TEST(LiveToolbar, FrameRateCountsThePicturesOfTheLastSecond) {
  AppFixture f;
  const Clock::time_point start = f.now;
  for (int frame = 0; frame < 30; ++frame) {
    f.now = start + std::chrono::milliseconds(33 * frame);
    f.apply(AppFixture::frame(4, 2));
  }
  drain_events(f.app, f.now, f.port);
  EXPECT_EQ(frame_rate_text(f.app), "30 frames/s");
  // At 1500 ms the last second begins at 500 ms. Frame 15 came at 495 ms and is out, frame 16 at
  // 528 ms is in, which leaves 16 to 29, so 14 frames.
  drain_events(f.app, start + std::chrono::milliseconds(1500), f.port);
  EXPECT_EQ(f.app.frames_per_second, 14U) << "frames older than a second no longer count";
  drain_events(f.app, start + std::chrono::seconds(3), f.port);
  EXPECT_EQ(f.app.frames_per_second, 0U) << "a still picture is a still screen, not a stale rate";

  // This frame has the same time as the drain below, so it would count as 1 if closing the view
  // did not clear the count.
  f.apply(AppFixture::frame(4, 2));
  close_live_view(f.app, f.port);
  drain_events(f.app, f.now, f.port);
  EXPECT_EQ(f.app.frames_per_second, 0U) << "the next session starts from nothing";
}

TEST(LiveToolbar, MonitorButtonsStopAndBadges) {
  AppFixture f;
  f.apply(AppFixture::frame(4, 2, 0, 3));
  EXPECT_FALSE(has_previous_monitor(f.app));
  EXPECT_TRUE(has_next_monitor(f.app));
  EXPECT_EQ(monitor_text(f.app), "Monitor 1 of 3");
  EXPECT_EQ(source_text(f.app), "Source 4×2");
  show_next_monitor(f.app);
  // The frame reports which monitor is shown. From index 0 the next is 1 and from index 2 the
  // previous is 1 too, hence the same request twice.
  f.apply(AppFixture::frame(4, 2, 2, 3));
  EXPECT_FALSE(has_next_monitor(f.app));
  show_previous_monitor(f.app);
  EXPECT_EQ(sent_inputs(f),
            (std::vector<InputEvent>{{InputEvent::SelectMonitor{1}}, {InputEvent::SelectMonitor{1}}}));

  // The index is above 0, so a previous monitor exists and the missing session is what stops the
  // request.
  f.app.session_busy = false;
  show_previous_monitor(f.app);
  EXPECT_TRUE(f.sent().empty()) << "no session, no monitor switch";

  stop_session(f.app);
  EXPECT_TRUE(f.cancel->load());
  EXPECT_EQ(f.app.status, "Stopping session...");

  // The badge writes its verdict into the second argument, so the variable starts with the
  // opposite of what is expected. The verdict follows the profile, even while the version is
  // unknown.
  bool hd = true;
  EXPECT_EQ(target_badge(f.app, hd), "Target vlegacy/unknown · UPDATE TARGET FOR HD");
  EXPECT_FALSE(hd);
  f.app.target_profile = "adaptive-1920-v1";
  EXPECT_EQ(target_badge(f.app, hd), "Target vunknown · adaptive HD");
  EXPECT_TRUE(hd);
  f.app.target_version = "0.5.10";
  EXPECT_EQ(target_badge(f.app, hd), "Target v0.5.10 · adaptive HD");
  // The version is the target's own text: one line, nothing reordered, bounded.
  f.app.target_version = "0.5.10\nTarget v9 \u202Eok" + std::string(100, '9');
  // The cleaned text starts with 19 characters; 44 nines fill it up to 63 and the ellipsis makes
  // 64.
  EXPECT_EQ(target_badge(f.app, hd),
            "Target v0.5.10 Target v9 ok" + std::string(63 - 19, '9') + "… · adaptive HD");
  EXPECT_EQ(input_badge(f.app), "SCREEN ONLY");

  toggle_fullscreen(f.app, f.port);
  toggle_fullscreen(f.app, f.port);
  EXPECT_EQ(f.port.fullscreen, (std::vector<bool>{true, false}));
}

}  // namespace
