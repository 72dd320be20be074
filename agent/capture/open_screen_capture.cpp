/*
 * Picks the screen capture for the desktop session, judged by environment variables, and names the
 * files for the desktop's permissions. On Wayland open_screen_capture blocks until the desktop has
 * answered and the streams are open. On X11 it returns without connecting, so an unreachable
 * server shows only in the first call on the capture.
 */
#include "agent/capture/open_screen_capture.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "agent/capture/capture_portal.hpp"
#include "agent/capture/capture_x11.hpp"
#include "client_core/store/config_directory.hpp"

namespace qx_remote_agent {

using qx_remote_protocol::fail;
using qx_remote_protocol::Result;

namespace {

// A variable set to an empty value counts as not set.
bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Beside the identity file: the desktop's permission belongs to this user's installation.
Result<std::filesystem::path> permission_file(const char* name) {
  auto directory = qx_remote_client_core::store::config_directory();
  if (!directory) return std::unexpected(std::move(directory.error()));
  return *directory / name;
}

}  // namespace

// Kept apart from screen_cast.token, so that neither permission overwrites the other.
Result<std::filesystem::path> remote_desktop_token_file() {
  return permission_file("remote_desktop.token");
}

DesktopSession desktop_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  // Tested before DISPLAY, which Wayland sessions commonly set as well for their X11 programs.
  if ((type != nullptr && std::string_view(type) == "wayland") || is_set("WAYLAND_DISPLAY"))
    return DesktopSession::Wayland;
  if (is_set("DISPLAY")) return DesktopSession::X11;
  return DesktopSession::None;
}

Result<std::unique_ptr<ScreenCapture>> open_screen_capture() {
  switch (desktop_session()) {
    case DesktopSession::Wayland: {
      auto token_file = permission_file("screen_cast.token");
      if (!token_file) return std::unexpected(std::move(token_file.error()));
      auto capture = PortalScreenCapture::start({.restore_token_file = std::move(*token_file)});
      if (!capture) return std::unexpected(std::move(capture.error()));
      return std::unique_ptr<ScreenCapture>(std::move(*capture));
    }
    case DesktopSession::X11:
      return std::make_unique<X11ScreenCapture>();
    case DesktopSession::None:
      break;
  }
  return fail("no desktop session to show",
              qx_remote_protocol::Error("neither WAYLAND_DISPLAY nor DISPLAY is set"));
}

}  // namespace qx_remote_agent
