#include "agent/input/portal_input_injector.hpp"

#include <linux/input-event-codes.h>
#include <wayland-client-protocol.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <sstream>

#include "agent/input/open_input_injector.hpp"
#include "tests/support/gnome_desktop.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/wayland_input_recorder.hpp"

namespace qx_remote_agent {
namespace {

using namespace std::chrono_literals;
using qx_remote_protocol::InputEvent;
using qx_remote_protocol::PointerButton;
using qx_remote_test::GnomeDesktop;
using qx_remote_test::WaylandRecordedInput;
using Kind = WaylandRecordedInput::Kind;

constexpr std::uint16_t vk_shift = 0x10, vk_control = 0x11, vk_return = 0x0D, vk_a = 0x41, vk_x = 0x58,
                        vk_1 = 0x31;

std::string describe(const std::vector<WaylandRecordedInput>& events, std::size_t from) {
  std::ostringstream out;
  for (std::size_t i = from; i < events.size(); ++i) {
    const WaylandRecordedInput& e = events[i];
    out << "\n  kind " << static_cast<int>(e.kind) << " at " << e.x << ',' << e.y << " code " << e.code
        << (e.pressed ? " down" : " up") << " value " << e.value << " discrete " << e.discrete << " text '"
        << e.text << "'";
  }
  return out.str();
}

// Input through the remote desktop portal's GNOME backend on a headless mutter, received by a
// recording client whose black window covers the monitor. The backend's dialog asks once for the
// screen and the input; the fixture answers it.
class PortalInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.running()) << desktop_.logs();
    environment_.set_all(desktop_.environment());
    environment_.unset("DISPLAY");
    recorder_.emplace(desktop_.environment());
    ASSERT_TRUE(recorder_->wait_until_ready(20s)) << recorder_->failure() << desktop_.logs();
  }

  // Opens the injector as the supervisor does, the dialog answered with control allowed; its paired
  // capture gives the monitor.
  void open_with_control() {
    ASSERT_TRUE(remote_input_available()) << remote_input_available().error().to_string();
    desktop_.answer_next_dialog(GnomeDesktop::Answer::ShareWithControl);
    auto opened = open_input_injector();
    ASSERT_TRUE(opened) << opened.error().to_string() << desktop_.logs();
    ASSERT_TRUE(desktop_.dialog_answered());
    injector_ = std::move(*opened);
    capture_ = injector_->take_paired_capture();
    ASSERT_NE(capture_, nullptr);
    EXPECT_EQ(injector_->take_paired_capture(), nullptr) << "given once";
    const auto monitors = capture_->list_monitors();
    ASSERT_TRUE(monitors && monitors->size() == 1u);
    monitor_ = monitors->front();
    EXPECT_EQ(monitor_.width, 1920u);
    EXPECT_EQ(monitor_.height, 1080u);
    // The dialog gave the keyboard back to the window under it once gone.
    ASSERT_TRUE(recorder_->wait_until_ready(20s)) << recorder_->failure();
  }

  void apply(InputEvent::Value event) {
    const auto applied = injector_->apply(InputEvent{std::move(event)}, monitor_);
    ASSERT_TRUE(applied) << applied.error().to_string() << desktop_.logs();
  }

  std::size_t count(std::size_t from, Kind kind) const {
    const auto all = recorder_->events();
    return static_cast<std::size_t>(
        std::count_if(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(),
                      [&](const WaylandRecordedInput& e) { return e.kind == kind; }));
  }

  // Waits until `events` of `kind` have come after the first `from` events, and returns those.
  std::vector<WaylandRecordedInput> wait_for(std::size_t from, Kind kind, std::size_t events) {
    const auto counted = [&](const std::vector<WaylandRecordedInput>& all) {
      return static_cast<std::size_t>(std::count_if(all.begin() + static_cast<std::ptrdiff_t>(from),
                                                    all.end(),
                                                    [&](const auto& e) { return e.kind == kind; })) >= events;
    };
    const bool arrived = recorder_->wait_until(counted, 10s);
    const auto all = recorder_->events();
    EXPECT_TRUE(arrived) << "recorded:" << describe(all, from);
    std::vector<WaylandRecordedInput> matching;
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].kind == kind) matching.push_back(all[i]);
    return matching;
  }

  // The text the keys after the first `from` events typed, once it is `expected` and the keys are up
  // again (or the wait ends).
  std::string typed_text(std::size_t from, const std::string& expected) {
    const auto text_of = [&](const std::vector<WaylandRecordedInput>& all) {
      std::string text;
      for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].kind == Kind::Key) text += all[i].text;
      return text;
    };
    // Every key that went down went up again.
    const auto all_up = [&](const std::vector<WaylandRecordedInput>& all) {
      std::ptrdiff_t down = 0;
      for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].kind == Kind::Key) down += all[i].pressed ? 1 : -1;
      return down == 0;
    };
    recorder_->wait_until([&](const auto& all) { return text_of(all) == expected && all_up(all); }, 10s);
    return text_of(recorder_->events());
  }

  GnomeDesktop desktop_;
  qx_remote_test::ScopedEnvironment environment_;
  std::optional<qx_remote_test::WaylandInputRecorder> recorder_;
  std::unique_ptr<InputInjector> injector_;
  std::unique_ptr<ScreenCapture> capture_;
  ScreenMonitor monitor_;
};

TEST_F(PortalInputTest, ControlAllowedInTheDialogMovesClicksScrollsAndTypesUntilReleased) {
  open_with_control();
  if (HasFatalFailure()) return;

  struct Position {
    InputEvent::PointerMove move;
    int x, y;
  };
  for (const Position& p :
       {Position{{0, 0}, 0, 0}, Position{{65535, 65535}, 1919, 1079}, Position{{0, 65535}, 0, 1079},
        Position{{65535, 0}, 1919, 0}, Position{{32768, 32768}, 960, 540}}) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    const std::size_t from = recorder_->events().size();
    apply(p.move);
    const bool landed = recorder_->wait_until(
        [&](const auto& all) {
          return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(), [&](const auto& e) {
            return e.kind == Kind::Motion && std::floor(e.x) == p.x && std::floor(e.y) == p.y;
          });
        },
        10s);
    EXPECT_TRUE(landed) << "recorded:" << describe(recorder_->events(), from);
  }

  struct Pointing {
    InputEvent::Value event;
    Kind kind;
    std::uint32_t code;  // button, or axis
    bool pressed;
    std::int32_t discrete;  // of each event
    std::size_t events;
  };
  constexpr auto vertical = WL_POINTER_AXIS_VERTICAL_SCROLL, horizontal = WL_POINTER_AXIS_HORIZONTAL_SCROLL;
  const Pointing pointing[] = {
      {InputEvent::Button{PointerButton::Left, true}, Kind::Button, BTN_LEFT, true, 0, 1},
      {InputEvent::Button{PointerButton::Left, false}, Kind::Button, BTN_LEFT, false, 0, 1},
      {InputEvent::Button{PointerButton::Right, true}, Kind::Button, BTN_RIGHT, true, 0, 1},
      {InputEvent::Button{PointerButton::Right, false}, Kind::Button, BTN_RIGHT, false, 0, 1},
      {InputEvent::Button{PointerButton::Middle, true}, Kind::Button, BTN_MIDDLE, true, 0, 1},
      {InputEvent::Button{PointerButton::Middle, false}, Kind::Button, BTN_MIDDLE, false, 0, 1},
      // The controller sends -4 a notch up and -4 a notch to the right.
      {InputEvent::Wheel{0, -4}, Kind::Axis, vertical, false, -1, 1},
      // Mutter passes two notches on as two steps of one.
      {InputEvent::Wheel{0, 8}, Kind::Axis, vertical, false, 1, 2},
      {InputEvent::Wheel{-4, 0}, Kind::Axis, horizontal, false, 1, 1},
      {InputEvent::Wheel{4, 0}, Kind::Axis, horizontal, false, -1, 1},
  };
  for (std::size_t i = 0; i < std::size(pointing); ++i) {
    SCOPED_TRACE("pointing case " + std::to_string(i));
    const Pointing& c = pointing[i];
    const std::size_t from = recorder_->events().size();
    apply(c.event);
    const auto got = wait_for(from, c.kind, c.events);
    ASSERT_EQ(got.size(), c.events) << describe(recorder_->events(), from);
    for (const WaylandRecordedInput& e : got) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.pressed, c.pressed);
      EXPECT_EQ(e.discrete, c.discrete);
    }
  }

  struct Typing {
    std::vector<InputEvent::Value> events;
    const char* text;
  };
  const Typing typing[] = {
      {{InputEvent::Key{vk_a, true}, InputEvent::Key{vk_a, false}}, "a"},
      {{InputEvent::Key{vk_shift, true}, InputEvent::Key{vk_1, true}, InputEvent::Key{vk_1, false},
        InputEvent::Key{vk_shift, false}},
       "!"},
      {{InputEvent::Key{vk_return, true}, InputEvent::Key{vk_return, false}}, "\r"},
      // Symbols on the layout at any level: the desktop presses Shift itself where one needs it.
      {{InputEvent::Text{"Hi, 42?\n"}}, "Hi, 42?\r"},
      // Off the layout (mutter's default, US with a € key): dropped, as the desktop would refuse
      // it; the rest is still typed.
      {{InputEvent::Text{"é€x"}}, "€x"},
      {{InputEvent::Text{"éé"}, InputEvent::Text{"y"}}, "y"},
      // At Shift+AltGr (on the extra key of a 105-key keyboard), which the desktop does not reach by
      // itself: typed through the keys.
      {{InputEvent::Text{"¦"}}, "¦"},
  };
  ::testing::internal::CaptureStderr();
  for (const Typing& c : typing) {
    SCOPED_TRACE(c.text);
    const std::size_t from = recorder_->events().size();
    for (const auto& event : c.events) apply(event);
    EXPECT_EQ(typed_text(from, c.text), c.text) << describe(recorder_->events(), from);
    EXPECT_EQ(recorder_->held_keys(), std::set<std::uint32_t>{}) << describe(recorder_->events(), from);
  }
  // One line for the session, however many characters were dropped.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "remote_input_dropped=characters that the desktop's keyboard layout cannot type\n");

  // What is held goes up with release_all, and again at the end.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "release_all" : "end");
    const std::size_t from = recorder_->events().size();
    for (const std::uint16_t key : {vk_shift, vk_control, vk_x}) apply(InputEvent::Key{key, true});
    apply(InputEvent::Button{PointerButton::Left, true});
    wait_for(from, Kind::Key, 3);
    wait_for(from, Kind::Button, 1);
    EXPECT_EQ(recorder_->held_keys().size(), 3u);
    const std::size_t released_from = recorder_->events().size();
    if (round == 0)
      injector_->release_all();
    else
      injector_.reset();
    wait_for(released_from, Kind::Key, 3);
    wait_for(released_from, Kind::Button, 1);
    EXPECT_TRUE(recorder_->held_keys().empty());
    EXPECT_TRUE(recorder_->held_buttons().empty());
  }
}

TEST_F(PortalInputTest, SharingTheScreenWithoutControlOpensNoInjector) {
  desktop_.answer_next_dialog(GnomeDesktop::Answer::ShareWithoutControl);
  const auto opened = open_input_injector();
  ASSERT_TRUE(desktop_.dialog_answered());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().to_string(), "the desktop did not allow remote control");
  EXPECT_TRUE(opened.error().is_refused());
}

}  // namespace
}  // namespace qx_remote_agent
