#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "agent/input/pointer_position.hpp"
#include "agent/input/virtual_key_keysyms.hpp"

namespace qx_remote_agent {
namespace {

using Move = qx_remote_protocol::InputEvent::PointerMove;

TEST(PointerPosition, EdgesLandOnTheMonitorsFirstAndLastPixel) {
  // Three monitors side by side, the middle one taller and lower, one odd-sized.
  const ScreenMonitor monitors[] = {
      {1, true, 0, 0, 1920, 1080}, {2, false, 1920, 100, 1280, 1024}, {3, false, 3200, 0, 1, 3}};
  for (const ScreenMonitor& monitor : monitors) {
    SCOPED_TRACE(monitor.id);
    EXPECT_EQ(pointer_position(Move{0, 0}, monitor), (DesktopPoint{monitor.x, monitor.y}));
    EXPECT_EQ(pointer_position(Move{65535, 65535}, monitor),
              (DesktopPoint{monitor.x + static_cast<std::int32_t>(monitor.width) - 1,
                            monitor.y + static_cast<std::int32_t>(monitor.height) - 1}));
  }
  // The middle of 1920 columns rounds to the nearer of the two centre pixels.
  EXPECT_EQ(pointer_position(Move{32768, 32768}, monitors[0]), (DesktopPoint{960, 540}));
  // A monitor that reports no size keeps the pointer at its origin.
  EXPECT_EQ(pointer_position(Move{65535, 65535}, ScreenMonitor{9, false, 5, 7, 0, 0}), (DesktopPoint{5, 7}));
}

TEST(VirtualKeyKeysyms, CoversEveryKindOfKey) {
  const std::pair<std::uint16_t, std::uint32_t> cases[] = {
      {0x41, XKB_KEY_a},       {0x5A, XKB_KEY_z},
      {0x30, XKB_KEY_0},       {0x39, XKB_KEY_9},
      {0x70, XKB_KEY_F1},      {0x87, XKB_KEY_F24},
      {0x60, XKB_KEY_KP_0},    {0x6F, XKB_KEY_KP_Divide},
      {0x25, XKB_KEY_Left},    {0x22, XKB_KEY_Next},
      {0x2E, XKB_KEY_Delete},  {0x0D, XKB_KEY_Return},
      {0x10, XKB_KEY_Shift_L}, {0xA3, XKB_KEY_Control_R},
      {0x12, XKB_KEY_Alt_L},   {0xA5, XKB_KEY_ISO_Level3_Shift},
      {0x5B, XKB_KEY_Super_L}, {0xBA, XKB_KEY_semicolon},
      {0xC0, XKB_KEY_grave},   {0xE2, XKB_KEY_less},
  };
  for (const auto& [virtual_key, keysym] : cases)
    EXPECT_EQ(keysym_for_virtual_key(virtual_key), keysym) << virtual_key;
  // Mouse buttons, IME keys and unassigned codes name no key.
  for (const std::uint16_t none : {0x00, 0x01, 0x15, 0x88, 0xE5, 0xFF, 0x1234})
    EXPECT_FALSE(keysym_for_virtual_key(none)) << none;
}

}  // namespace
}  // namespace qx_remote_agent
