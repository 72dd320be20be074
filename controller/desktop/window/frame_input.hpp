#pragma once

#include <optional>
#include <span>

#include "controller/desktop/state/desktop_app.hpp"
#include "controller/desktop/state/live_view.hpp"

namespace qx_remote_controller::desktop {

// What one frame hands the drawing besides the state.
struct FrameInput {
  Clock::time_point now;
  float pixels_per_point = 1.0F;  // physical pixels in one point
  std::span<const RawInput> inputs;
  std::optional<Point> pointer;  // where the pointer was when the frame began
};

}  // namespace qx_remote_controller::desktop
