#pragma once

#include "controller/desktop/state/desktop_app.hpp"
#include "controller/desktop/window/frame_input.hpp"
#include "controller/desktop/window/view_widgets.hpp"

namespace qx_remote_controller::desktop {

// The live view's toolbar and picture (the main area while a picture is shown).
void draw_live_view(DesktopApp& app, const Fonts& fonts, WindowPort& port, const FrameInput& input);

}  // namespace qx_remote_controller::desktop
