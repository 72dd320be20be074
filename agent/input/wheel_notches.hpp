#pragma once

#include "protocol/input_event.hpp"

namespace qx_remote_agent {

// Whole wheel notches from the controller's wheel units: four units make a notch, and the rest is
// kept for the next event, so a wheel that sends small steps still scrolls. The signs are the
// controller's: negative y scrolls up, negative x right.
class WheelNotches {
 public:
  struct Notches {
    int x = 0;
    int y = 0;
  };
  static constexpr int units_per_notch = 4;

  Notches add(const qx_remote_protocol::InputEvent::Wheel& wheel);
  void reset() { rest_ = {}; }

 private:
  Notches rest_;
};

}  // namespace qx_remote_agent
