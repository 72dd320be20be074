#pragma once

#include <memory>

#include "agent/input/input_injector.hpp"
#include "protocol/error.hpp"

namespace qx_remote_agent {

// Input on wlroots desktops (sway and its kin): a virtual pointer and a virtual keyboard made for
// the session, the keyboard with a map of our own so that any character can be typed. Pointer
// positions span the desktop as the compositor lays its outputs out (xdg-output): the output at the
// monitor's origin tells what the monitor covers, which for a scaled output is less than its pixel
// count; without that protocol the monitor counts as the whole desktop. Returns once the seat has
// both devices, so the first event is not lost. An error when there is no Wayland display or its
// compositor offers no virtual pointer or no virtual keyboard.
qx_remote_protocol::Result<std::unique_ptr<InputInjector>> open_wlroots_input_injector();

// Whether the Wayland display of this session offers both kinds of virtual device.
bool wlroots_input_available();

}  // namespace qx_remote_agent
