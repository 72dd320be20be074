#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "controller/desktop/desktop_app.hpp"
#include "controller/desktop/live_view.hpp"
#include "controller/desktop/view_widgets.hpp"

namespace qx_remote_controller::desktop {

// What one frame hands the drawing besides the state.
struct FrameInput {
  Clock::time_point now;
  float pixels_per_point = 1.0F;  // physical pixels in one point
  std::span<const RawInput> inputs;
  std::optional<Point> pointer;  // where the pointer was when the frame began
};

// The frame procedure: theme, events, refresh, banner, header, pairing panel and the state's
// view. Returns the window title for this frame.
std::string_view draw_frame(DesktopApp& app, const Fonts& fonts, WindowPort& port, const FrameInput& input);

// The live view's toolbar and picture (the main area while a picture is shown).
void draw_live_view(DesktopApp& app, const Fonts& fonts, WindowPort& port, const FrameInput& input);

}  // namespace qx_remote_controller::desktop
