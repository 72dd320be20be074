#pragma once

#include <cstdint>

#include "protocol/input_event.hpp"

namespace qx_remote_agent {

// The Linux input code of a pointer button (BTN_LEFT and its neighbours), as Wayland desktops name
// buttons.
std::uint32_t evdev_button(qx_remote_protocol::PointerButton button);

}  // namespace qx_remote_agent
