/*
 * Compares what X11ScreenCapture returns with a picture computed from coordinates. One Xvfb
 * server, set up with three monitors and painted once, serves all fixture cases; each connects its
 * own capture, lists the monitors and, in the pixel case, captures them one after another through
 * both transfer modes. The final case checks the errors when no server answers.
 */
#include "agent/capture_x11.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/xvfb_display.hpp"

namespace qx_remote_agent {
namespace {

using ::testing::AllOf;
using ::testing::Field;
using ::testing::UnorderedElementsAre;

// Both must equal the size in the Xvfb screen string and enclose the monitors, which reach x =
// 1440 and y = 840.
constexpr std::uint16_t screen_width = 1600;
constexpr std::uint16_t screen_height = 1000;

// A different colour at every pixel of the screen, so a shifted or mirrored capture shows.
std::uint32_t screen_pattern(std::uint32_t x, std::uint32_t y) {
  // The high bits in blue tell apart pixels whose low bytes repeat every 256 steps; the last
  // pixel, (1599, 999), is 0x3FE763.
  return ((x & 0xff) << 16) | ((y & 0xff) << 8) | ((x >> 8) << 4) | (y >> 8);
}

class X11CaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new qx_remote_test::XvfbDisplay("1600x1000x24");
    ASSERT_TRUE(display_->running());
    ASSERT_TRUE(display_->set_monitors({{"QX-LEFT", 0, 0, 640, 480, false},
                                        {"QX-MAIN", 640, 0, 800, 600, true},
                                        {"QX-LOW", 0, 600, 320, 240, false}}));
    std::vector<std::uint32_t> pixels;
    pixels.reserve(std::size_t{screen_width} * screen_height);
    for (std::uint32_t y = 0; y < screen_height; ++y)
      for (std::uint32_t x = 0; x < screen_width; ++x) pixels.push_back(screen_pattern(x, y));
    ASSERT_TRUE(display_->draw_pixels(0, 0, screen_width, screen_height, pixels));
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  // Static because gtest builds a new fixture object for each case, while the server must outlive
  // them all.
  static qx_remote_test::XvfbDisplay* display_;
};

qx_remote_test::XvfbDisplay* X11CaptureTest::display_ = nullptr;

auto monitor_at(bool primary, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  return AllOf(Field(&ScreenMonitor::primary, primary), Field(&ScreenMonitor::x, x),
               Field(&ScreenMonitor::y, y), Field(&ScreenMonitor::width, width),
               Field(&ScreenMonitor::height, height));
}

TEST_F(X11CaptureTest, ListsTheRandrMonitorsWithPrimaryFlagAndPosition) {
  X11ScreenCapture capture(display_->name());
  const auto monitors = capture.list_monitors();
  ASSERT_TRUE(monitors.has_value()) << monitors.error().to_string();
  // The listing promises no order, so any arrangement of the three passes.
  EXPECT_THAT(*monitors,
              UnorderedElementsAre(monitor_at(false, 0, 0, 640, 480), monitor_at(true, 640, 0, 800, 600),
                                   monitor_at(false, 0, 600, 320, 240)));
}

TEST_F(X11CaptureTest, CapturesEachMonitorsPixelsAsOpaqueRgba) {
  for (const auto transfer :
       {X11ScreenCapture::Transfer::SharedMemoryWhenOffered, X11ScreenCapture::Transfer::GetImageOnly}) {
    X11ScreenCapture capture(display_->name(), transfer);
    const auto monitors = capture.list_monitors();
    ASSERT_TRUE(monitors.has_value()) << monitors.error().to_string();
    EXPECT_EQ(capture.uses_shared_memory(), transfer == X11ScreenCapture::Transfer::SharedMemoryWhenOffered);
    // Reused for monitors of different sizes: each capture must set the size anew and leave no
    // pixels of the one before.
    CapturedImage image;
    for (const ScreenMonitor& monitor : *monitors) {
      ASSERT_TRUE(capture.capture(monitor, image).has_value());
      ASSERT_EQ(image.width, monitor.width);
      ASSERT_EQ(image.height, monitor.height);
      ASSERT_EQ(image.rgba.size(), std::size_t{monitor.width} * monitor.height * 4);
      // Mismatches are counted and reported once per monitor; a shifted 800 x 600 picture could
      // otherwise print up to 480,000 failures.
      std::size_t wrong = 0;
      for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
          const std::uint32_t expected = screen_pattern(monitor.x + x, monitor.y + y);
          const std::uint8_t* pixel = &image.rgba[(std::size_t{y} * image.width + x) * 4];
          // Red needs no mask because the pattern leaves the top byte zero; alpha is not in the
          // pattern and must be 255.
          wrong += pixel[0] != (expected >> 16) || pixel[1] != ((expected >> 8) & 0xff) ||
                   pixel[2] != (expected & 0xff) || pixel[3] != 255;
        }
      }
      EXPECT_EQ(wrong, 0u) << "monitor at " << monitor.x << "," << monitor.y;
    }
  }
}

TEST(X11Capture, SaysSoWhenNoDisplayIsReachable) {
  X11ScreenCapture capture(":4711");
  const auto monitors = capture.list_monitors();
  ASSERT_FALSE(monitors.has_value());
  EXPECT_EQ(monitors.error().to_string(), "no X display is reachable: cannot connect to X display :4711");
  CapturedImage image;
  EXPECT_FALSE(capture.capture(ScreenMonitor{0, true, 0, 0, 10, 10}, image).has_value());
}

}  // namespace
}  // namespace qx_remote_agent
