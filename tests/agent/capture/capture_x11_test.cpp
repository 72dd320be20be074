/*
 * Checks X11 screen capture against a private Xvfb server whose every pixel is known. The suite
 * starts the server once, lays three monitors over it and paints a pattern. Each fixture case then
 * opens its own capture on that display and expects the same layout and pattern, so no case may
 * change either. One case follows a monitor's picture on through encryption, JSON text, decryption
 * and decoding; the last case needs no server.
 */
#include "agent/capture/capture_x11.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/capture/offered_monitors.hpp"
#include "agent/frame/frame_producer.hpp"
#include "client_core/media/decode_frame_payload.hpp"
#include "client_core/transport/relay_message.hpp"
#include "tests/support/xvfb_display.hpp"

namespace qx_remote_agent {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::UnorderedElementsAre;

constexpr std::uint16_t screen_width = 1600;
constexpr std::uint16_t screen_height = 1000;

// A different colour at every pixel of the screen, so a shifted or mirrored capture shows.
std::uint32_t screen_pattern(std::uint32_t x, std::uint32_t y) {
  // Red and green take the low bytes of x and y. Blue holds the high bits: x gives at most 6 in
  // the upper nibble and y at most 3 in the lower, so they cannot overlap. For example, (700, 300)
  // gives 0xBC2C21.
  return ((x & 0xff) << 16) | ((y & 0xff) << 8) | ((x >> 8) << 4) | (y >> 8);
}

class X11CaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new qx_remote_test::XvfbDisplay("1600x1000x24");
    ASSERT_TRUE(display_->running());
    // The primary is neither first in this list nor at the origin, and all three sizes differ, so
    // a lost flag or offset cannot pass by luck.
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

  static qx_remote_test::XvfbDisplay* display_;
};

qx_remote_test::XvfbDisplay* X11CaptureTest::display_ = nullptr;

// Matches on the primary flag and geometry only; other members of ScreenMonitor do not count.
auto monitor_at(bool primary, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  return AllOf(Field(&ScreenMonitor::primary, primary), Field(&ScreenMonitor::x, x),
               Field(&ScreenMonitor::y, y), Field(&ScreenMonitor::width, width),
               Field(&ScreenMonitor::height, height));
}

TEST_F(X11CaptureTest, ListsTheRandrMonitorsWithPrimaryFlagAndPosition) {
  X11ScreenCapture capture(display_->name());
  const auto monitors = capture.list_monitors();
  ASSERT_TRUE(monitors.has_value()) << monitors.error().to_string();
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
    // The first round insists on shared memory: a silent fallback would otherwise test the
    // GetImage path twice and still show correct pixels.
    EXPECT_EQ(capture.uses_shared_memory(), transfer == X11ScreenCapture::Transfer::SharedMemoryWhenOffered);
    CapturedImage image;
    for (const ScreenMonitor& monitor : *monitors) {
      ASSERT_TRUE(capture.capture(monitor, image).has_value());
      ASSERT_EQ(image.width, monitor.width);
      ASSERT_EQ(image.height, monitor.height);
      ASSERT_EQ(image.rgba.size(), std::size_t{monitor.width} * monitor.height * 4);
      std::size_t wrong = 0;
      for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
          // The image counts from the monitor's corner, the pattern from the screen's. The first
          // pixel of the monitor at (640, 0) is therefore screen_pattern(640, 0), the bytes 128,
          // 0, 32, 255.
          const std::uint32_t expected = screen_pattern(monitor.x + x, monitor.y + y);
          const std::uint8_t* pixel = &image.rgba[(std::size_t{y} * image.width + x) * 4];
          wrong += pixel[0] != (expected >> 16) || pixel[1] != ((expected >> 8) & 0xff) ||
                   pixel[2] != (expected & 0xff) || pixel[3] != 255;
        }
      }
      EXPECT_EQ(wrong, 0u) << "monitor at " << monitor.x << "," << monitor.y;
    }
  }
}

TEST_F(X11CaptureTest, OffersThePrimaryMonitorFirstThenByPosition) {
  X11ScreenCapture capture(display_->name());
  const auto monitors = capture.list_monitors();
  ASSERT_TRUE(monitors.has_value());
  // The primary leads although it lies further right; the other two share x = 0, so y decides
  // between them.
  EXPECT_THAT(offered_monitors(*monitors),
              ElementsAre(monitor_at(true, 640, 0, 800, 600), monitor_at(false, 0, 0, 640, 480),
                          monitor_at(false, 0, 600, 320, 240)));
}

TEST_F(X11CaptureTest, SelectedMonitorArrivesPixelExactAtTheController) {
  std::array<std::uint8_t, 32> key{};
  key.fill(3);
  const qx_remote_protocol::SessionUuid session(std::array<std::uint8_t, 16>{});
  // Both ciphers hold the same key and session, so the controller can open what the target
  // encrypts; only the last argument differs.
  qx_remote_protocol::FrameCipher target(qx_remote_protocol::SessionKey(key), session, {1, 1, 1, 1});
  const qx_remote_protocol::FrameCipher controller(qx_remote_protocol::SessionKey(key), session,
                                                   {2, 2, 2, 2});
  FrameProducer producer(std::make_unique<X11ScreenCapture>(display_->name()));

  std::uint16_t selected_monitor = 2;  // the third in the offered order: 320 x 240 at (0, 600)
  const auto message =
      producer.encrypted_frame_message(target, 1, false, selected_monitor, relay_capture_profile);
  ASSERT_TRUE(message.has_value()) << message.error().to_string();
  // A success may still carry no message, so both layers are checked before use.
  ASSERT_TRUE(message->has_value());
  // Dumping and parsing again makes the controller side work from JSON text, not from the
  // producer's object in memory.
  const auto frame = qx_remote_protocol::read_encrypted_frame(
      *qx_remote_client_core::transport::require_frame(nlohmann::json::parse((*message)->dump())));
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->header.monitor_index, 2);
  EXPECT_EQ(frame->header.monitor_count, 3);
  EXPECT_EQ(frame->header.pixel_format, "rgba8");
  const auto payload = controller.decrypt(*frame);
  ASSERT_TRUE(payload.has_value());
  const auto rgba = qx_remote_client_core::media::decode_frame_payload(frame->header, *payload);
  ASSERT_TRUE(rgba.has_value()) << rgba.error().to_string();
  ASSERT_EQ(rgba->size(), 320u * 240 * 4);
  std::vector<std::uint8_t> expected;
  // These ranges are the selected monitor's rectangle on the screen. Its first pixel, (0, 600),
  // must arrive as 0, 88, 2, 255; the exact comparison allows no lossy step on the way.
  for (std::uint32_t y = 600; y < 840; ++y) {
    for (std::uint32_t x = 0; x < 320; ++x) {
      const std::uint32_t pixel = screen_pattern(x, y);
      expected.insert(expected.end(),
                      {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                       static_cast<std::uint8_t>(pixel), 255});
    }
  }
  EXPECT_EQ(*rgba, expected);
}

TEST(X11Capture, SaysSoWhenNoDisplayIsReachable) {
  X11ScreenCapture capture(":4711");
  const auto monitors = capture.list_monitors();
  ASSERT_FALSE(monitors.has_value());
  EXPECT_EQ(monitors.error().to_string(), "no X display is reachable: cannot connect to X display :4711");
  CapturedImage image;
  // A made-up monitor suffices: without a connection, capture must return an error too, not only
  // the listing.
  EXPECT_FALSE(capture.capture(ScreenMonitor{0, true, 0, 0, 10, 10}, image).has_value());
}

}  // namespace
}  // namespace qx_remote_agent
