#pragma once

#include "controller/desktop/state/desktop_app.hpp"
#include "controller/desktop/window/view_widgets.hpp"

namespace qx_remote_controller::desktop {

// The panel "Session history" in place of the device panel: this device's own record of who asked
// to see its screen, with the buttons to open the file's folder and to clear it.
void draw_session_history(DesktopApp& app, const Fonts& fonts, Clock::time_point now);

}  // namespace qx_remote_controller::desktop
