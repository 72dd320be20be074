#pragma once

#include "protocol/input_event.hpp"

namespace qx_remote_agent {

// Whole wheel notches, positive down and right as desktops count them.
struct WheelNotches {
  int horizontal = 0;
  int vertical = 0;
  friend bool operator==(const WheelNotches&, const WheelNotches&) = default;
};

// The controller's wheel in notches: it sends four units a notch, negative up (delta_y) and
// negative right (delta_x). What is left of a notch is carried to the next event, so slow smooth
// scrolling still turns the wheel.
class WheelNotchCounter {
 public:
  WheelNotches add(const qx_remote_protocol::InputEvent::Wheel& wheel);

 private:
  int horizontal_units_ = 0;
  int vertical_units_ = 0;
};

}  // namespace qx_remote_agent
