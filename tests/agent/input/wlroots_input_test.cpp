/*
 * Sends input events through the injector into a running Wayland compositor and checks what a
 * second client's windows receive. The desktop, the environment that points to it and the recorder
 * are set up once for a test suite, while each fixture test opens its own injector. The recording
 * goes on from one test to the next, so a check first notes its length as `from`, then applies
 * events, then looks at what came after. Delivery is asynchronous, so the helpers wait for events
 * up to a deadline before they compare.
 */
#include "agent/input/wlroots_input_injector.hpp"

#include <linux/input-event-codes.h>
#include <wayland-client-protocol.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "tests/support/scoped_environment.hpp"
#include "tests/support/wayland_desktop.hpp"
#include "tests/support/wayland_input_recorder.hpp"

namespace qx_remote_agent {
namespace {

using namespace std::chrono_literals;
using qx_remote_protocol::InputEvent;
using qx_remote_protocol::PointerButton;
using qx_remote_test::WaylandRecordedInput;
using Kind = WaylandRecordedInput::Kind;

// The fixture's outputs as the capture lists them.
const ScreenMonitor left_output{1, true, 0, 0, 1920, 1080};
// Starts at x 1920, where the left output's 1920 columns end, so the two share an edge with no
// gap. An error of one pixel there shows up as a landing on the wrong output.
const ScreenMonitor right_output{2, false, 1920, 0, 1280, 720};

// Windows virtual-key codes. vk_shift names no side while vk_right_shift does, so the cases cover
// both kinds; letters and digits have the codes of their ASCII capitals and digits.
constexpr std::uint16_t vk_shift = 0x10, vk_control = 0x11, vk_return = 0x0D, vk_space = 0x20,
                        vk_caps_lock = 0x14, vk_right_shift = 0xA1, vk_numpad5 = 0x65, vk_a = 0x41,
                        vk_c = 0x43, vk_q = 0x51, vk_x = 0x58, vk_1 = 0x31;

// Lists the events from index `from` on, one to a line, for failure messages. What came before
// belongs to earlier cases and would only hide the cause. A `from` at or past the end gives an
// empty string.
std::string describe(const std::vector<WaylandRecordedInput>& events, std::size_t from) {
  std::ostringstream out;
  for (std::size_t i = from; i < events.size(); ++i) {
    const WaylandRecordedInput& e = events[i];
    out << "\n  kind " << static_cast<int>(e.kind) << " on '" << e.output << "' at " << e.x << ',' << e.y
        << " code " << e.code << (e.pressed ? " down" : " up") << " value " << e.value << " discrete "
        << e.discrete << " text '" << e.text << "'";
  }
  return out.str();
}

// `from` must not exceed events.size(), since the search starts at begin() + from. Callers pass a
// size they read earlier from the same recorder.
std::size_t count(const std::vector<WaylandRecordedInput>& events, std::size_t from, Kind kind) {
  return static_cast<std::size_t>(
      std::count_if(events.begin() + static_cast<std::ptrdiff_t>(from), events.end(),
                    [&](const WaylandRecordedInput& e) { return e.kind == kind; }));
}

// WlrootsInputLayoutTest inherits the static pointers, so both suites use the same three
// variables. That works because gtest tears one suite down before it sets up the next, which then
// fills them anew.
class WlrootsInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = new qx_remote_test::WaylandDesktop(qx_remote_test::WaylandDesktop::Parts::CompositorOnly);
    // This process is the desktop's client, as the agent would be.
    environment_ = new qx_remote_test::ScopedEnvironment();
    // open_wlroots_input_injector takes no display argument and finds the compositor through this
    // process's environment, so this has to come before the first SetUp. The recorder gets the
    // same environment handed to it directly.
    environment_->set_all(desktop_->environment());
    recorder_ = new qx_remote_test::WaylandInputRecorder(desktop_->environment());
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the recorder is a client of the desktop, so it goes while the
    // compositor still runs.
    delete recorder_;
    delete environment_;
    delete desktop_;
  }

  // A failed ASSERT here makes gtest skip the test body, so the tests can use injector_ without a
  // null check.
  void SetUp() override {
    ASSERT_TRUE(desktop_->running()) << desktop_->logs();
    auto opened = open_wlroots_input_injector();
    ASSERT_TRUE(opened) << opened.error().to_string() << desktop_->logs();
    injector_ = std::move(*opened);
    // The recorder binds the seat's pointer and keyboard once the injector's devices give it them.
    ASSERT_TRUE(recorder_->wait_until_ready(10s)) << recorder_->failure() << desktop_->logs();
  }

  // A failed ASSERT leaves just this helper, not the test that called it: the test goes on and
  // reports further failures. Events that carry no position can leave the monitor at its default.
  void apply(InputEvent::Value event, const ScreenMonitor& monitor = left_output) {
    const auto applied = injector_->apply(InputEvent{std::move(event)}, monitor);
    ASSERT_TRUE(applied) << applied.error().to_string() << desktop_->logs();
  }

  // Waits until `events` of `kind` have come after the first `from` events, and returns those.
  std::vector<WaylandRecordedInput> wait_for(std::size_t from, Kind kind, std::size_t events) {
    // The predicate counts from `from` each time it runs, so events that arrived before the wait
    // began are counted too.
    const bool arrived =
        recorder_->wait_until([&](const auto& all) { return count(all, from, kind) >= events; }, 5s);
    // Read again after the wait, so the result can hold more than `events` entries, or fewer after
    // a timeout, which is reported but does not end the test. Callers that index into the result
    // check its size first.
    const auto all = recorder_->events();
    EXPECT_TRUE(arrived) << "recorded:" << describe(all, from);
    std::vector<WaylandRecordedInput> matching;
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].kind == kind) matching.push_back(all[i]);
    return matching;
  }

  // Whether the pointer came to (x, y) in the window on `output`, after the first `from` events.
  bool pointer_landed(std::size_t from, const std::string& output, int x, int y) {
    // Any matching motion after `from` will do, not just the latest. Coordinates can have a
    // fraction, and a pixel covers everything from its left edge up to the next one, so 1919.5
    // counts as column 1919.
    const bool landed = recorder_->wait_until(
        [&](const auto& all) {
          for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].kind == Kind::Motion && all[i].output == output && std::floor(all[i].x) == x &&
                std::floor(all[i].y) == y)
              return true;
          return false;
        },
        10s);
    EXPECT_TRUE(landed) << "recorded:" << describe(recorder_->events(), from);
    return landed;
  }

  // `key_events` counts presses and releases alike: a single typed "a" takes two. Too small a
  // number could end the wait before the last characters are in.
  std::string typed_text(std::size_t from, std::size_t key_events) {
    std::string text;
    for (const WaylandRecordedInput& key : wait_for(from, Kind::Key, key_events)) text += key.text;
    return text;
  }

  static qx_remote_test::WaylandDesktop* desktop_;
  static qx_remote_test::ScopedEnvironment* environment_;
  static qx_remote_test::WaylandInputRecorder* recorder_;
  // Belongs to the single test, unlike the pointers above, so it is destroyed when the test ends
  // while the compositor runs on.
  std::unique_ptr<InputInjector> injector_;
};

qx_remote_test::WaylandDesktop* WlrootsInputTest::desktop_ = nullptr;
qx_remote_test::ScopedEnvironment* WlrootsInputTest::environment_ = nullptr;
qx_remote_test::WaylandInputRecorder* WlrootsInputTest::recorder_ = nullptr;

// Positions run from 0 to 65535 across one monitor, whatever its size, and 65535 has to give the
// last pixel. On the left output that is column 1919; one more would be 1920, the first column of
// the right output.
TEST_F(WlrootsInputTest, PointerPositionsReachBothEdgesOfEachOutput) {
  struct Case {
    const char* output;
    const ScreenMonitor* monitor;
    InputEvent::PointerMove move;
    int x, y;  // in the output's window
  };
  // Each case goes to another pixel than the one before it, so there is a movement to record.
  // {65535, 32768} on the left followed by {0, 32768} on the right steps over the shared edge,
  // from desktop column 1919 to 1920. The middle value 32768 gives row 540 of 1080 and row 360 of
  // 720.
  const Case cases[] = {
      {"HEADLESS-1", &left_output, {0, 0}, 0, 0},
      {"HEADLESS-1", &left_output, {65535, 65535}, 1919, 1079},
      {"HEADLESS-1", &left_output, {0, 65535}, 0, 1079},
      {"HEADLESS-1", &left_output, {65535, 0}, 1919, 0},
      {"HEADLESS-2", &right_output, {0, 0}, 0, 0},
      {"HEADLESS-2", &right_output, {65535, 65535}, 1279, 719},
      {"HEADLESS-1", &left_output, {65535, 32768}, 1919, 540},
      {"HEADLESS-2", &right_output, {0, 32768}, 0, 360},
      {"HEADLESS-2", &right_output, {65535, 0}, 1279, 0},
      {"HEADLESS-2", &right_output, {0, 65535}, 0, 719},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
    // Noted before the event is sent; read afterwards, it could already include the motion and the
    // wait would miss it.
    const std::size_t from = recorder_->events().size();
    apply(c.move, *c.monitor);
    pointer_landed(from, c.output, c.x, c.y);
  }
}

// Cases that change the desktop's layout get a desktop of their own.
class WlrootsInputLayoutTest : public WlrootsInputTest {};

TEST_F(WlrootsInputLayoutTest, PointerPositionsFollowTheLayoutOfScaledOutputs) {
  // At scale 4 the left output covers 480x270 of the desktop, and the right one moves up to it;
  // the capture still lists the left one's pixels. The desktop is 1760 wide, and 1760 * (480 / 1760)
  // falls short of 480 in floating point: a pixel's left edge would land on the output before it.
  ASSERT_TRUE(desktop_->configure_output("HEADLESS-1", {"scale", "4"}));
  // 480 is 1920 / 4, so the outputs share an edge again and the pointer can cross it.
  ASSERT_TRUE(desktop_->configure_output("HEADLESS-2", {"position", "480", "0"}));
  const ScreenMonitor moved_right_output{2, false, 480, 0, 1280, 720};
  // The injector from SetUp was opened under the old layout. It is closed before the new one
  // opens, and the recorder is waited for again because the seat's devices now come from another
  // injector.
  injector_.reset();
  auto opened = open_wlroots_input_injector();
  ASSERT_TRUE(opened) << opened.error().to_string();
  injector_ = std::move(*opened);
  ASSERT_TRUE(recorder_->wait_until_ready(10s)) << recorder_->failure();
  // The outputs take turns, so every case after the first crosses the edge at 480. Expected
  // positions on HEADLESS-1 are in its scaled size of 480x270: 65535 gives 479,269 and 32768 gives
  // 240,135, although left_output still says 1920x1080.
  const std::tuple<const ScreenMonitor*, InputEvent::PointerMove, const char*, int, int> cases[] = {
      {&left_output, {65535, 65535}, "HEADLESS-1", 479, 269},
      {&moved_right_output, {0, 0}, "HEADLESS-2", 0, 0},
      {&left_output, {32768, 32768}, "HEADLESS-1", 240, 135},
      {&moved_right_output, {65535, 65535}, "HEADLESS-2", 1279, 719},
      {&left_output, {0, 0}, "HEADLESS-1", 0, 0},
  };
  for (const auto& [monitor, move, output, x, y] : cases) {
    SCOPED_TRACE(std::string(output) + " " + std::to_string(x) + "," + std::to_string(y));
    const std::size_t from = recorder_->events().size();
    apply(move, *monitor);
    pointer_landed(from, output, x, y);
  }
}

TEST_F(WlrootsInputTest, ACompositorThatStopsReadingIsWaitedForNotOverrun) {
  // Sending on into a full socket would end the connection: the injector waits, for a while.
  desktop_->pause_compositor();
  std::optional<qx_remote_protocol::Error> stalled;
  // Calls the injector directly, as the fixture's apply would report the error this loop is after.
  // x switches between 0 and 65535, so no move repeats the one before. The limit makes the test
  // fail instead of running forever if no error comes.
  for (int i = 0; i < 1'000'000 && !stalled; ++i) {
    const InputEvent::PointerMove move{static_cast<std::uint16_t>(i % 2 * 65535), 32768};
    if (auto applied = injector_->apply(InputEvent{move}, left_output); !applied) stalled = applied.error();
  }
  // Comes before the ASSERT: a failure there leaves the test, and the desktop shared with the
  // later tests would stay paused.
  desktop_->resume_compositor();
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->message(), "the Wayland compositor stopped reading our input");
  // Nothing was lost on our side: once the compositor reads again, input goes on.
  const std::size_t from = recorder_->events().size();
  // The moves sent during the stall may be recorded after `from` as well. They are all at y 32768,
  // halfway down, so a landing in row 0 can come from this move alone.
  apply(InputEvent::PointerMove{0, 0}, left_output);
  pointer_landed(from, "HEADLESS-1", 0, 0);
}

TEST_F(WlrootsInputTest, ButtonsAndWheelNotches) {
  // Puts the pointer in the middle of the left output, whose window is then the one expected to
  // get the buttons and the wheel.
  apply(InputEvent::PointerMove{32768, 32768});
  struct Case {
    std::vector<InputEvent::Value> events;
    Kind kind;
    std::uint32_t code;  // button, or axis
    bool pressed;
    double value;
    std::int32_t discrete;
  };
  constexpr auto vertical = WL_POINTER_AXIS_VERTICAL_SCROLL, horizontal = WL_POINTER_AXIS_HORIZONTAL_SCROLL;
  // Four wheel units make one notch, which arrives as value 15 and discrete 1. The vertical sign
  // is kept, so 8 gives 30 and 2, while the horizontal one is turned round, so -4 gives 15 and 1.
  // Each case adds up to whole notches and leaves no remainder for the next.
  const Case cases[] = {
      {{InputEvent::Button{PointerButton::Left, true}}, Kind::Button, BTN_LEFT, true, 0, 0},
      {{InputEvent::Button{PointerButton::Left, false}}, Kind::Button, BTN_LEFT, false, 0, 0},
      {{InputEvent::Button{PointerButton::Right, true}}, Kind::Button, BTN_RIGHT, true, 0, 0},
      {{InputEvent::Button{PointerButton::Right, false}}, Kind::Button, BTN_RIGHT, false, 0, 0},
      {{InputEvent::Button{PointerButton::Middle, true}}, Kind::Button, BTN_MIDDLE, true, 0, 0},
      {{InputEvent::Button{PointerButton::Middle, false}}, Kind::Button, BTN_MIDDLE, false, 0, 0},
      // The controller sends -4 a notch up and -4 a notch to the right.
      {{InputEvent::Wheel{0, -4}}, Kind::Axis, vertical, false, -15, -1},
      {{InputEvent::Wheel{0, 8}}, Kind::Axis, vertical, false, 30, 2},
      {{InputEvent::Wheel{-4, 0}}, Kind::Axis, horizontal, false, 15, 1},
      {{InputEvent::Wheel{4, 0}}, Kind::Axis, horizontal, false, -15, -1},
      // Half notches add up to one.
      {{InputEvent::Wheel{0, -2}, InputEvent::Wheel{0, -2}}, Kind::Axis, vertical, false, -15, -1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Case& c = cases[i];
    const std::size_t from = recorder_->events().size();
    for (const auto& event : c.events) apply(event);
    // For the two half notches this also shows that they come as a single event of -15, not as one
    // for each half. The values are whole numbers, so comparing doubles exactly is fine.
    const auto got = wait_for(from, c.kind, 1);
    ASSERT_EQ(got.size(), 1u) << describe(recorder_->events(), from);
    EXPECT_EQ(got[0].output, "HEADLESS-1");
    EXPECT_EQ(got[0].code, c.code);
    EXPECT_EQ(got[0].pressed, c.pressed);
    EXPECT_EQ(got[0].value, c.value);
    EXPECT_EQ(got[0].discrete, c.discrete);
  }
}

TEST_F(WlrootsInputTest, KeysTypeWhatAUsKeyboardTypes) {
  apply(InputEvent::PointerMove{32768, 32768});
  struct Case {
    std::vector<std::pair<std::uint16_t, bool>> keys;  // virtual key, pressed
    const char* text;
  };
  // Modifier keys add no text of their own. Caps Lock switches on a press and release: the first q
  // comes after one switch and gives Q, the second after another and gives q, which also leaves
  // the lock off for the next case. Control with C gives the control character 0x03.
  const Case cases[] = {
      {{{vk_a, true}, {vk_a, false}}, "a"},
      {{{vk_shift, true}, {vk_a, true}, {vk_a, false}, {vk_shift, false}}, "A"},
      {{{vk_right_shift, true}, {vk_1, true}, {vk_1, false}, {vk_right_shift, false}}, "!"},
      {{{vk_caps_lock, true},
        {vk_caps_lock, false},
        {vk_q, true},
        {vk_q, false},
        {vk_caps_lock, true},
        {vk_caps_lock, false},
        {vk_q, true},
        {vk_q, false}},
       "Qq"},
      {{{vk_control, true}, {vk_c, true}, {vk_c, false}, {vk_control, false}}, "\x03"},
      {{{vk_return, true}, {vk_return, false}, {vk_space, true}, {vk_space, false}}, "\r "},
      {{{vk_numpad5, true}, {vk_numpad5, false}}, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::size_t from = recorder_->events().size();
    for (const auto& [key, pressed] : c.keys) apply(InputEvent::Key{key, pressed});
    // Each entry in keys causes one key event, so the size is the number to wait for, 8 in the
    // Caps Lock case.
    EXPECT_EQ(typed_text(from, c.keys.size()), c.text) << describe(recorder_->events(), from);
  }
  EXPECT_TRUE(recorder_->held_keys().empty());
}

TEST_F(WlrootsInputTest, TextTypesCharactersThatNoKeyboardLayoutHas) {
  apply(InputEvent::PointerMove{32768, 32768});
  // A line feed is typed as Return, which the client reads as \r.
  const std::pair<const char*, const char*> cases[] = {
      {"é€😀ß", "é€😀ß"},
      {"aA!?", "aA!?"},
      {"x\n", "x\r"},
      // Keys bound before are used again.
      {"ß😀", "ß😀"},
  };
  for (const auto& [text, typed] : cases) {
    SCOPED_TRACE(text);
    const std::size_t from = recorder_->events().size();
    apply(InputEvent::Text{text});
    // Counts characters, not bytes, by leaving out UTF-8 continuation bytes (10xxxxxx). "é€😀ß" has
    // 2 + 3 + 4 + 2 = 11 bytes but 4 characters, and with a press and a release for each that
    // makes 8 key events.
    const std::size_t characters = static_cast<std::size_t>(
        std::count_if(typed, typed + std::strlen(typed), [](char c) { return (c & 0xC0) != 0x80; }));
    EXPECT_EQ(typed_text(from, 2 * characters), typed) << describe(recorder_->events(), from);
  }
  // Text comes out as it is under Caps Lock and a held Shift (and with a new keyboard map, which
  // starts the desktop's modifiers over); Caps Lock holds again after it.
  const std::size_t from = recorder_->events().size();
  for (const auto& [key, pressed] : std::initializer_list<std::pair<std::uint16_t, bool>>{
           {vk_caps_lock, true}, {vk_caps_lock, false}, {vk_shift, true}})
    apply(InputEvent::Key{key, pressed});
  apply(InputEvent::Text{"ж1"});
  // Shift goes up before q, so a capital Q can come from Caps Lock alone. The last press and
  // release switch the lock off again for the tests that share this desktop.
  for (const auto& [key, pressed] : std::initializer_list<std::pair<std::uint16_t, bool>>{
           {vk_shift, false}, {vk_q, true}, {vk_q, false}, {vk_caps_lock, true}, {vk_caps_lock, false}})
    apply(InputEvent::Key{key, pressed});
  // Twelve key events: three before the text, two for each of its two characters, and five after
  // it.
  EXPECT_EQ(typed_text(from, 12), "ж1Q") << describe(recorder_->events(), from);
}

TEST_F(WlrootsInputTest, NothingStaysPressedAfterReleaseAllOrTheEnd) {
  apply(InputEvent::PointerMove{32768, 32768});
  // Waits for five key events, three presses and Caps Lock down and up, before it reads what is
  // held, as that would otherwise be read too early. It leaves three keys and a button down and
  // Caps Lock switched on.
  const auto hold_some = [&] {
    const std::size_t from = recorder_->events().size();
    for (const std::uint16_t key : {vk_shift, vk_control, vk_x}) apply(InputEvent::Key{key, true});
    apply(InputEvent::Key{vk_caps_lock, true});
    apply(InputEvent::Key{vk_caps_lock, false});
    apply(InputEvent::Button{PointerButton::Left, true});
    wait_for(from, Kind::Key, 5);
    wait_for(from, Kind::Button, 1);
    EXPECT_EQ(recorder_->held_keys().size(), 3u);  // Shift, Control and X; Caps Lock went up again
    EXPECT_EQ(recorder_->held_buttons(), std::set<std::uint32_t>{BTN_LEFT});
  };

  hold_some();
  // Three keys and one button are down at this point, which gives the numbers to wait for below.
  std::size_t from = recorder_->events().size();
  injector_->release_all();
  wait_for(from, Kind::Key, 3);
  wait_for(from, Kind::Button, 1);
  EXPECT_TRUE(recorder_->held_keys().empty());
  EXPECT_TRUE(recorder_->held_buttons().empty());
  // Again changes nothing; and neither Shift, Control nor Caps Lock is left on.
  injector_->release_all();
  // Read straight after the second release_all, without a wait, so events it caused that arrive
  // late would upset the exact counts below.
  from = recorder_->events().size();
  apply(InputEvent::Key{vk_a, true});
  apply(InputEvent::Key{vk_a, false});
  const auto after = wait_for(from, Kind::Key, 2);
  ASSERT_EQ(after.size(), 2u) << describe(recorder_->events(), from);
  // Shift or Caps Lock left on would give "A" here, and Control would give a control character.
  EXPECT_EQ(after[0].text, "a");
  EXPECT_EQ(count(recorder_->events(), from, Kind::Button), 0u);

  // The end of the injector releases what is held as well.
  hold_some();
  // Noted before the reset, because the releases are sent while the injector is being destroyed.
  from = recorder_->events().size();
  injector_.reset();
  wait_for(from, Kind::Key, 3);
  wait_for(from, Kind::Button, 1);
  EXPECT_TRUE(recorder_->held_keys().empty());
  EXPECT_TRUE(recorder_->held_buttons().empty());
}

TEST(WlrootsInputWithoutDesktop, NoDisplayMeansNoInjector) {
  qx_remote_test::ScopedEnvironment environment;
  // A relative WAYLAND_DISPLAY is looked up inside XDG_RUNTIME_DIR. Setting both keeps the test
  // from finding a desktop that runs on the machine.
  environment.set("XDG_RUNTIME_DIR", "/nonexistent");
  environment.set("WAYLAND_DISPLAY", "wayland-none");
  EXPECT_FALSE(wlroots_input_available());
  const auto opened = open_wlroots_input_injector();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "cannot reach the Wayland compositor");
}

}  // namespace
}  // namespace qx_remote_agent
