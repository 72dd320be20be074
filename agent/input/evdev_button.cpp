/*
 * Maps the protocol's pointer buttons to Linux button codes; a value outside the three handled
 * cases comes out as BTN_LEFT.
 */
#include "agent/input/evdev_button.hpp"

#include <linux/input-event-codes.h>

namespace qx_remote_agent {

std::uint32_t evdev_button(qx_remote_protocol::PointerButton button) {
  using qx_remote_protocol::PointerButton;
  switch (button) {
    case PointerButton::Left:
      return BTN_LEFT;
    case PointerButton::Right:
      return BTN_RIGHT;
    case PointerButton::Middle:
      return BTN_MIDDLE;
  }
  return BTN_LEFT;
}

}  // namespace qx_remote_agent
