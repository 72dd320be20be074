/*
 * Scales a 16-bit position to a pixel of the monitor, in integers.
 */
#include "agent/input/pointer_position.hpp"

namespace qx_remote_agent {

namespace {

std::int32_t along(std::uint16_t position, std::int32_t origin, std::uint32_t extent) {
  // Keeps extent - 1 from wrapping.
  if (extent == 0) return origin;
  const std::uint64_t last = extent - 1;
  // Adding half the divisor rounds to nearest: 32768 on 1920 columns gives 959.51, so column 960.
  return origin + static_cast<std::int32_t>((position * last + 65535 / 2) / 65535);
}

}  // namespace

DesktopPoint pointer_position(const qx_remote_protocol::InputEvent::PointerMove& move,
                              const ScreenMonitor& monitor) {
  return {along(move.x, monitor.x, monitor.width), along(move.y, monitor.y, monitor.height)};
}

}  // namespace qx_remote_agent
