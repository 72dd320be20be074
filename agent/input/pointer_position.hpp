#pragma once

#include <cstdint>

#include "agent/capture/screen_capture.hpp"
#include "protocol/input_event.hpp"

namespace qx_remote_agent {

struct DesktopPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const DesktopPoint&, const DesktopPoint&) = default;
};

// The desktop pixel a remote pointer position names: 0 is the monitor's first column (or row) and
// 65535 its last, with the positions between spread evenly and rounded to the nearest pixel.
DesktopPoint pointer_position(const qx_remote_protocol::InputEvent::PointerMove& move,
                              const ScreenMonitor& monitor);

}  // namespace qx_remote_agent
