#pragma once

#include <string_view>

#include "controller/desktop/state/desktop_app.hpp"
#include "controller/desktop/window/frame_input.hpp"
#include "controller/desktop/window/view_widgets.hpp"

namespace qx_remote_controller::desktop {

// The frame procedure: theme, events, refresh, banner, header, pairing panel and the state's
// view. Returns the window title for this frame.
std::string_view draw_frame(DesktopApp& app, const Fonts& fonts, WindowPort& port, const FrameInput& input);

}  // namespace qx_remote_controller::desktop
