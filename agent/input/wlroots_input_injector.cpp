#include "agent/input/wlroots_input_injector.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include "agent/input/evdev_button.hpp"
#include "agent/input/pointer_position.hpp"
#include "agent/input/virtual_key_keysyms.hpp"
#include "agent/input/wayland_input_connection.hpp"
#include "agent/input/wheel_notches.hpp"
#include "agent/input/wlroots_virtual_keyboard.hpp"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace qx_remote_agent {

using qx_remote_protocol::fail;
using qx_remote_protocol::InputEvent;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t both_devices = WL_SEAT_CAPABILITY_POINTER | WL_SEAT_CAPABILITY_KEYBOARD;
constexpr auto seat_limit = 2000ms;
// Programs bind a seat's new pointer or keyboard only once they have read that the seat has one;
// what comes before is lost to them.
constexpr auto programs_settle = 300ms;
// The size of one wheel notch in the pointer's scroll units, as libinput reports a mouse wheel.
constexpr int scroll_per_notch = 15;

// The box around every rectangle: absolute motion spans it.
ScreenMonitor bounding_box(const std::vector<ScreenMonitor>& rectangles) {
  std::int64_t left = rectangles.front().x, top = rectangles.front().y, right = left, bottom = top;
  for (const ScreenMonitor& r : rectangles) {
    left = std::min<std::int64_t>(left, r.x);
    top = std::min<std::int64_t>(top, r.y);
    right = std::max<std::int64_t>(right, std::int64_t{r.x} + r.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t{r.y} + r.height);
  }
  return {0,
          false,
          static_cast<std::int32_t>(left),
          static_cast<std::int32_t>(top),
          static_cast<std::uint32_t>(right - left),
          static_cast<std::uint32_t>(bottom - top)};
}

class WlrootsInputInjector final : public InputInjector {
 public:
  WlrootsInputInjector(std::unique_ptr<WaylandInputConnection> connection, zwlr_virtual_pointer_v1* pointer)
      : connection_(std::move(connection)), pointer_(pointer) {}

  ~WlrootsInputInjector() override {
    release_all();
    keyboard_.reset();
    zwlr_virtual_pointer_v1_destroy(pointer_);
    // A compositor that sees us hang up drops what it has not read yet: the releases among it.
    (void)connection_->roundtrip();
  }

  Status start() {
    const bool seat_had_both = (connection_->seat_capabilities() & both_devices) == both_devices;
    auto keyboard = WlrootsVirtualKeyboard::create(*connection_);
    if (!keyboard) return std::unexpected(std::move(keyboard.error()));
    keyboard_ = std::move(*keyboard);
    if (auto seated = connection_->dispatch_until(
            [&] { return (connection_->seat_capabilities() & both_devices) == both_devices; }, seat_limit);
        !seated)
      return fail("the seat did not take the virtual pointer and keyboard", std::move(seated.error()));
    if (!seat_had_both) std::this_thread::sleep_for(programs_settle);
    return connection_->dispatch_arrived();
  }

  Status apply(const InputEvent& event, const ScreenMonitor& monitor) override {
    // Reading what came keeps the compositor's queue to us short, and the output layout current.
    if (auto read = connection_->dispatch_arrived(); !read) return read;
    if (auto applied = std::visit([&](const auto& value) { return handle(value, monitor); }, event.value);
        !applied)
      return applied;
    return connection_->flush();
  }

  void release_all() override {
    if (!keyboard_ || !connection_->flush()) return;
    keyboard_->release_all();
    for (const std::uint32_t button : held_buttons_)
      zwlr_virtual_pointer_v1_button(pointer_, input_event_time(), button, WL_POINTER_BUTTON_STATE_RELEASED);
    if (!held_buttons_.empty()) zwlr_virtual_pointer_v1_frame(pointer_);
    held_buttons_.clear();
    (void)connection_->flush();
  }

 private:
  Status handle(const InputEvent::PointerMove& move, const ScreenMonitor& monitor) {
    auto layout = connection_->outputs();
    // The capture may give a scaled output's size in pixels; the output at the monitor's origin
    // tells what it covers on the desktop.
    const auto output = std::ranges::find_if(
        layout, [&](const ScreenMonitor& o) { return o.x == monitor.x && o.y == monitor.y; });
    const ScreenMonitor area = output != layout.end() ? *output : monitor;
    layout.push_back(area);
    const ScreenMonitor box = bounding_box(layout);
    if (box.width == 0 || box.height == 0) return {};
    const DesktopPoint point = pointer_position(move, area);
    // Pixel centres on a grid twice as fine: the compositor scales x / extent back onto the
    // layout in floating point, and a pixel's edge could round onto the output beside it.
    zwlr_virtual_pointer_v1_motion_absolute(
        pointer_, input_event_time(), 2 * static_cast<std::uint32_t>(point.x - box.x) + 1,
        2 * static_cast<std::uint32_t>(point.y - box.y) + 1, 2 * box.width, 2 * box.height);
    zwlr_virtual_pointer_v1_frame(pointer_);
    return {};
  }

  Status handle(const InputEvent::Button& button, const ScreenMonitor&) {
    const std::uint32_t code = evdev_button(button.button);
    if (held_buttons_.contains(code) == button.pressed) return {};
    if (button.pressed)
      held_buttons_.insert(code);
    else
      held_buttons_.erase(code);
    zwlr_virtual_pointer_v1_button(
        pointer_, input_event_time(), code,
        button.pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_);
    return {};
  }

  Status handle(const InputEvent::Wheel& wheel, const ScreenMonitor&) {
    const WheelNotches::Notches notches = wheel_.add(wheel);
    if (notches.x == 0 && notches.y == 0) return {};
    const std::uint32_t time = input_event_time();
    zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
    // Wayland counts down and right as positive; the controller counts right as negative.
    const std::pair<std::uint32_t, int> axes[] = {{WL_POINTER_AXIS_VERTICAL_SCROLL, notches.y},
                                                  {WL_POINTER_AXIS_HORIZONTAL_SCROLL, -notches.x}};
    for (const auto& [axis, steps] : axes) {
      // The discrete request carries the scroll distance as well: no axis request goes with it.
      if (steps != 0)
        zwlr_virtual_pointer_v1_axis_discrete(pointer_, time, axis,
                                              wl_fixed_from_int(steps * scroll_per_notch), steps);
    }
    zwlr_virtual_pointer_v1_frame(pointer_);
    return {};
  }

  Status handle(const InputEvent::Key& key, const ScreenMonitor&) {
    if (const auto keysym = keysym_for_virtual_key(key.virtual_key)) keyboard_->key(*keysym, key.pressed);
    return {};
  }

  Status handle(const InputEvent::Text& text, const ScreenMonitor&) { return keyboard_->type(text.text); }

  // Not input.
  Status handle(const InputEvent::SelectMonitor&, const ScreenMonitor&) { return {}; }
  Status handle(const InputEvent::KeyFrameRequest&, const ScreenMonitor&) { return {}; }

  std::unique_ptr<WaylandInputConnection> connection_;
  zwlr_virtual_pointer_v1* pointer_;
  std::unique_ptr<WlrootsVirtualKeyboard> keyboard_;
  std::set<std::uint32_t> held_buttons_;
  WheelNotches wheel_;
};

}  // namespace

Result<std::unique_ptr<InputInjector>> open_wlroots_input_injector() {
  auto connection = WaylandInputConnection::open();
  if (!connection) return fail("cannot reach the Wayland compositor", std::move(connection.error()));
  auto& c = **connection;
  if (c.seat() == nullptr) return fail("the Wayland compositor has no seat");
  if (c.pointer_manager() == nullptr || c.keyboard_manager() == nullptr)
    return fail("the Wayland compositor offers no virtual pointer and keyboard");
  auto* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(c.pointer_manager(), c.seat());
  auto injector = std::make_unique<WlrootsInputInjector>(std::move(*connection), pointer);
  if (auto started = injector->start(); !started)
    return fail("cannot make input devices on the Wayland desktop", std::move(started.error()));
  return injector;
}

bool wlroots_input_available() {
  const auto connection = WaylandInputConnection::open();
  return connection && (*connection)->seat() != nullptr && (*connection)->pointer_manager() != nullptr &&
         (*connection)->keyboard_manager() != nullptr;
}

}  // namespace qx_remote_agent
