#pragma once

#include <filesystem>
#include <memory>

#include "agent/capture/screen_capture.hpp"
#include "protocol/error.hpp"

namespace qx_remote_agent {

enum class DesktopSession { Wayland, X11, None };

// The kind of desktop session this process runs in, from XDG_SESSION_TYPE, WAYLAND_DISPLAY and
// DISPLAY. A Wayland session counts as Wayland even when DISPLAY names its X11 compatibility
// server, which shows only the X11 programs' windows.
DesktopSession desktop_session();

// The capture for this desktop session: the screen-cast portal on Wayland (asking the desktop
// now, which may show its own prompt), the X server otherwise; an error when there is neither.
qx_remote_protocol::Result<std::unique_ptr<ScreenCapture>> open_screen_capture();

// Where the desktop's permission for a sharing with input is kept: apart from the screen cast's,
// as the desktop grants and keeps the two apart.
qx_remote_protocol::Result<std::filesystem::path> remote_desktop_token_file();

}  // namespace qx_remote_agent
