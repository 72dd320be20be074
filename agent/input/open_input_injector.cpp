/*
 * Chooses the way input reaches the desktop from the kind of session and what it offers. The check
 * and the opening test the same conditions in the same order, so a change to one belongs in the
 * other too. Opening probes again rather than rely on an earlier check.
 */
#include "agent/input/open_input_injector.hpp"

#include "agent/capture/open_screen_capture.hpp"
#include "agent/input/portal_input_injector.hpp"
#include "agent/input/wlroots_input_injector.hpp"
#include "agent/input/x11_input_injector.hpp"

namespace qx_remote_agent {

using qx_remote_protocol::fail;

namespace {

constexpr const char* no_wayland_input =
    "this Wayland desktop offers neither the virtual pointer and keyboard of wlroots compositors nor "
    "the remote desktop portal";

}  // namespace

qx_remote_protocol::Status remote_input_available() {
  switch (desktop_session()) {
    case DesktopSession::X11:
      if (x11_input_available()) return {};
      return fail("the X server does not offer the XTEST extension");
    case DesktopSession::Wayland:
      // Either way is enough; the portal is not probed when the wlroots protocols are there.
      if (wlroots_input_available() || portal_input_available()) return {};
      return fail(no_wayland_input);
    case DesktopSession::None:
      break;
  }
  return fail("there is no desktop session to send input to");
}

qx_remote_protocol::Result<std::unique_ptr<InputInjector>> open_input_injector() {
  switch (desktop_session()) {
    case DesktopSession::X11:
      return open_x11_input_injector();
    case DesktopSession::Wayland:
      // Comes first because the portal has to ask the desktop's person, while this way does not
      // use it.
      if (wlroots_input_available()) return open_wlroots_input_injector();
      if (portal_input_available()) {
        auto token_file = remote_desktop_token_file();
        // Without a path for the token the opening stops here, before the portal session is
        // started.
        if (!token_file) return std::unexpected(std::move(token_file.error()));
        return open_portal_input_injector(*token_file);
      }
      return fail(no_wayland_input);
    case DesktopSession::None:
      break;
  }
  return fail("there is no desktop session to send input to");
}

}  // namespace qx_remote_agent
