#pragma once

#include <memory>

#include "agent/input/input_injector.hpp"
#include "protocol/error.hpp"

namespace qx_remote_agent {

// Whether this desktop session can take remote input: success, or why not (no display, or a
// Wayland desktop without the input protocols this release uses). Cheap: asked before every prompt
// that could offer control.
qx_remote_protocol::Status remote_input_available();

// The injector for this desktop session: XTEST on X11, the compositor's virtual pointer and keyboard
// on wlroots desktops, the remote desktop portal on other Wayland desktops (which asks its person
// now, for the input and the screens together: the injector's paired capture).
qx_remote_protocol::Result<std::unique_ptr<InputInjector>> open_input_injector();

}  // namespace qx_remote_agent
