#include "agent/input/wheel_notches.hpp"

namespace qx_remote_agent {

namespace {

int take_notches(int& rest, int units) {
  rest += units;
  const int notches = rest / WheelNotches::units_per_notch;  // towards zero: the rest keeps its sign
  rest -= notches * WheelNotches::units_per_notch;
  return notches;
}

}  // namespace

WheelNotches::Notches WheelNotches::add(const qx_remote_protocol::InputEvent::Wheel& wheel) {
  return {take_notches(rest_.x, wheel.delta_x), take_notches(rest_.y, wheel.delta_y)};
}

}  // namespace qx_remote_agent
