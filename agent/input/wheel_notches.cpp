#include "agent/input/wheel_notches.hpp"

namespace qx_remote_agent {

namespace {

constexpr int units_per_notch = 4;

int take_notches(int& units) {
  const int notches = units / units_per_notch;
  units -= notches * units_per_notch;
  return notches;
}

}  // namespace

WheelNotches WheelNotchCounter::add(const qx_remote_protocol::InputEvent::Wheel& wheel) {
  horizontal_units_ -= wheel.delta_x;
  vertical_units_ += wheel.delta_y;
  return {take_notches(horizontal_units_), take_notches(vertical_units_)};
}

}  // namespace qx_remote_agent
